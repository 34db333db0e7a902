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

# tn_library(NAME SOURCES ... DEPS ...)
# A folder's static library; its sources are every .cpp under the folder unless SOURCES
# names them. Headers are included as "folder/file.h" from the project root.
function(tn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEFS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    # A folder whose first sources have not arrived yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
        "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
      "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PUBLIC_DEFS)
    target_compile_definitions(${name} PUBLIC ${ARG_PUBLIC_DEFS})
  endif()
  tn_apply_warnings(${name})
endfunction()

# tn_test(NAME SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable registered with CTest (each TEST a CTest case).
function(tn_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tn_apply_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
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
  tn_apply_warnings(${name})
endfunction()

# tn_fuzz(NAME SOURCES ... DEPS ...)
function(tn_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # clang 14 cannot compile our coroutines with UBSan's function check.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
  # The static runtime: with a shared one libFuzzer's C++ library would load before it.
  # A fuzz target loads no module library, so it needs no runtime shared with one.
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function
                      -static-libsan)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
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
