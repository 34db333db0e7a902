# Hot-update assemblies and the programs that load them. See README.md in this folder.

# tn_assembly(TARGET [OUTPUT_NAME name] SOURCES ...)
# A hot-update assembly: a loadable shared object built against the module's headers.
# It links none of the module's libraries; its references to the module stay undefined
# and bind, when the runtime loads it, to the one copy of the module in the process.
# Default visibility on purpose: inline variables and function-local statics of module
# headers (the engine's task state, for one) must bind to the module's copy; hidden
# visibility would give the assembly a private copy of them.
# No GNU unique symbols: the loader binds those process-wide across images, so a second
# image of an assembly (a newer version loaded after a module reset) would share the
# first image's inline state. Without them the assembly's references still find the
# module's copy first, and the assembly's own inline state stays its own.
function(tn_assembly target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)  # clang emits none anyway
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include")
  target_compile_definitions(${target} PRIVATE
      $<TARGET_PROPERTY:tn_engine,INTERFACE_COMPILE_DEFINITIONS>)
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${ARG_OUTPUT_NAME}"
      SUFFIX ".so")
  tn_apply_warnings(${target})
endfunction()

# tn_export_module_api(TARGET LIBRARIES ...)
# Makes an executable offer the module's API to the assemblies it loads: every object
# of the given folder libraries is linked in (not only those the program itself uses)
# and the program's symbols are exported. libtovana_module.so needs the same.
function(tn_export_module_api target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  foreach(lib ${ARGN})
    target_link_libraries(${target} PRIVATE ${lib})
    # One option per library: CMake folds repeated identical options into one.
    target_link_options(${target} PRIVATE
        "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
  endforeach()
endfunction()
