# One helper per kind of target, so every folder declares its library and tests the
# same way.

set(TN_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wimplicit-fallthrough)
# Shadowed locals: GCC spells it -Wshadow=local, clang -Wshadow-uncaptured-local.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TN_WARNING_FLAGS -Wshadow=local)
else()
  list(APPEND TN_WARNING_FLAGS -Wshadow-uncaptured-local)
endif()
if(TN_WARNINGS_AS_ERRORS)
  list(APPEND TN_WARNING_FLAGS -Werror)
endif()

function(tn_apply_warnings target)
  target_compile_options(${target} PRIVATE ${TN_WARNING_FLAGS})
endfunction()

# Precompiled headers: the heavy third-party headers the libraries, test and benchmark
# programs share (Boost.JSON, fmt, GoogleTest, Google Benchmark) are parsed once per build
# instead of once per source, which is much of a clean build's time on a small machine.
# Off by default under a compiler launcher: ccache keeps each source's object already, and
# a precompiled header would make every source miss it. GCC's only (the fuzz build's clang
# compiles few sources).
if(CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(tn_pch_default OFF)
else()
  set(tn_pch_default ON)
endif()
option(TN_PRECOMPILE_HEADERS "Precompile the third-party headers most sources include"
       ${tn_pch_default})

# tn_precompiled_headers(NAME LIBRARY|PROGRAM DEPS ... HEADERS ...)
# A target that holds one precompiled header for the targets of one kind (the libraries,
# the tests, the benchmarks): built as they are (a static library's or a program's code)
# with the usage requirements of DEPS, so each of them reuses it
# (tn_reuse_precompiled_headers) instead of parsing HEADERS again.
function(tn_precompiled_headers name kind)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  if(NOT TN_PRECOMPILE_HEADERS)
    return()
  endif()
  set(main "${CMAKE_CURRENT_BINARY_DIR}/${name}_main.cpp")
  if(kind STREQUAL "LIBRARY")
    file(CONFIGURE OUTPUT "${main}" CONTENT "// Holds the precompiled header only.\n")
    add_library(${name} STATIC "${main}")
  else()
    file(CONFIGURE OUTPUT "${main}" CONTENT "int main() { return 0; }\n")
    add_executable(${name} "${main}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tn_apply_warnings(${name})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# GCC 12 loses track of the standard headers' inlined string copies through a precompiled
# header and reports them as out of bounds in test programs (the same sources build clean
# without one); the libraries build clean with it and keep these warnings.
set(TN_PCH_WARNING_FLAGS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TN_PCH_WARNING_FLAGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
      -Wno-restrict)
endif()

# A target reuses the holder's header only if it is built with the same definitions (GCC
# refuses the header otherwise, and -Winvalid-pch makes that an error).
function(tn_reuse_precompiled_headers target holder)
  if(TN_PRECOMPILE_HEADERS AND TARGET ${holder})
    target_precompile_headers(${target} REUSE_FROM ${holder})
    get_target_property(kind ${holder} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE ${TN_PCH_WARNING_FLAGS})
    endif()
  endif()
endfunction()

# tn_include_root(FOLDER OUT)
# A folder's headers are reachable only through its library. The library's include root
# holds one link, <root>/<folder> -> the folder, so a target sees "folder/file.h" for the
# folders it links (directly or through their public dependencies) and no others.
function(tn_include_root folder out)
  set(root "${CMAKE_BINARY_DIR}/include_roots/${folder}")
  if(NOT IS_SYMLINK "${root}/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# The folder a library is declared in (its first path component below the project).
function(tn_current_folder out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Records a folder's declared dependencies for the layering test (tests/layering/).
function(tn_record_folder_deps folder)
  set(deps)
  foreach(dep ${ARGN})
    if(dep MATCHES "^tn_(.+)$")
      set(name "${CMAKE_MATCH_1}")
      if(name STREQUAL "public_headers")
        set(name "tovana")
      endif()
      list(APPEND deps "${name}")
    endif()
  endforeach()
  string(REPLACE ";" " " deps "${deps}")
  set_property(GLOBAL APPEND PROPERTY TN_FOLDER_DEPS "${folder}: ${deps}")
endfunction()

# tn_library(NAME SOURCES ... DEPS ... [NO_BOOST_JSON])
# A folder's static library; its sources are every .cpp under the folder unless SOURCES
# names them. Headers are included as "folder/file.h"; DEPS names the libraries whose
# headers the folder includes (the layering test checks that against the sources).
# NO_BOOST_JSON: a library built without Boost.JSON's definitions, so without the shared
# precompiled header.
function(tn_library name)
  cmake_parse_arguments(ARG "NO_BOOST_JSON" "" "SOURCES;DEPS;PUBLIC_DEFS" ${ARGN})
  tn_current_folder(folder)
  tn_include_root(${folder} root)
  tn_record_folder_deps(${folder} ${ARG_DEPS})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${name}: no .cpp under ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PUBLIC_DEFS)
    target_compile_definitions(${name} PUBLIC ${ARG_PUBLIC_DEFS})
  endif()
  tn_apply_warnings(${name})
  if(NOT ARG_NO_BOOST_JSON)
    tn_reuse_precompiled_headers(${name} tn_library_pch)
  endif()
endfunction()

# Tests, benchmarks and fuzz targets include their own helpers as "tests/..." and
# "bench/..." besides the headers of the libraries they link.
function(tn_harness_includes target)
  tn_include_root(tests tests_root)
  tn_include_root(bench bench_root)
  target_include_directories(${target} PRIVATE "${tests_root}" "${bench_root}")
endfunction()

# tn_test(NAME SOURCES ... DEPS ... [LABELS ...] [NO_BOOST_JSON])
# One GoogleTest executable registered with CTest (each TEST a CTest case). NO_BOOST_JSON:
# a program built without Boost.JSON's definitions, so without the shared precompiled
# header.
function(tn_test name)
  cmake_parse_arguments(ARG "NO_BOOST_JSON" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tn_harness_includes(${name})
  tn_apply_warnings(${name})
  if(NOT ARG_NO_BOOST_JSON)
    tn_reuse_precompiled_headers(${name} tn_test_pch)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(name IN_LIST TN_THREADED_TEST_PROGRAMS)
    list(APPEND ARG_LABELS threads)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
      DISCOVERY_TIMEOUT 60)
endfunction()

# tn_bench(NAME SOURCES ... DEPS ...)
function(tn_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tn_harness_includes(${name})
  tn_apply_warnings(${name})
  tn_reuse_precompiled_headers(${name} tn_bench_pch)
endfunction()

# tn_fuzz(NAME SOURCES ... DEPS ... CORPUS folder)
# CORPUS: the seed inputs (relative to the calling folder) that scripts/fuzz runs from.
function(tn_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_CORPUS OR NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
    message(FATAL_ERROR "fuzz target ${name} needs a CORPUS folder of seed inputs")
  endif()
  set_property(GLOBAL APPEND PROPERTY TN_FUZZ_TARGETS
      "$<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
  set_property(GLOBAL APPEND PROPERTY TN_FUZZ_TARGET_NAMES ${name})
  add_executable(${name} ${ARG_SOURCES})
  # clang 14 cannot compile our coroutines with UBSan's function check.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
  # The static runtime: with a shared one libFuzzer's C++ library would load before it.
  # A fuzz target loads no module library, so it needs no runtime shared with one.
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function
                      -static-libsan)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tn_harness_includes(${name})
  tn_apply_warnings(${name})
endfunction()

# A build whose sanitizer runtimes are shared libraries (the fuzz preset: only a shared
# runtime lets libtovana_module.so link with --no-undefined, and a program must then use
# the same one) finds that runtime through the programs' build rpath.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_EXE_LINKER_FLAGS MATCHES "-shared-libsan")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE TN_SANITIZER_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND CMAKE_BUILD_RPATH "${TN_SANITIZER_RUNTIME_DIR}")
endif()

# Adds every subfolder of the current folder that has a CMakeLists.txt (one per area:
# engine, bridge, assets, ...), so a new area needs no edit here.
function(tn_add_area_subfolders)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND
       EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
