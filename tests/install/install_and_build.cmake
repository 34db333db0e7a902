# cmake --install into a fresh prefix, check what lies there, build the minimal C host
# against it through find_package and through pkg-config, and boot the demo with each.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DHOST_SOURCE=... -DDEMO_DIR=...
#         -DGENERATOR=... -DC_COMPILER=... -DC_FLAGS=... -DLINK_FLAGS=... -P install_and_build.cmake
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The C ABI's header and nothing of the content SDK; the library; both package files.
file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT headers STREQUAL "tovana/module.h")
  message(FATAL_ERROR "the install's headers are not tovana/module.h alone: ${headers}")
endif()
file(GLOB_RECURSE pc_files "${prefix}/*/tovana_module.pc")
file(GLOB_RECURSE package_files "${prefix}/*/tovana_module-config.cmake")
file(GLOB_RECURSE libraries "${prefix}/*/libtovana_module.so")
foreach(kind pc_files package_files libraries)
  list(LENGTH ${kind} n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "the install holds ${n} ${kind}: ${${kind}}")
  endif()
endforeach()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)

# Through the CMake package.
set(consumer "${WORK_DIR}/consumer")
run("configuring a host with find_package(tovana_module)"
    "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${consumer}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DHOST_SOURCE=${HOST_SOURCE}")
run("building the host against tovana::module" "${CMAKE_COMMAND}" --build "${consumer}")

# Through pkg-config, as a plain compiler line; the run path is the host's own choice.
run("pkg-config" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
    pkg-config --cflags --libs tovana_module)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config libdir" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}"
    pkg-config --variable=libdir tovana_module)
string(STRIP "${run_output}" libdir)
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
run("building the host with pkg-config's flags"
    "${C_COMPILER}" -std=c11 -Wall -Wextra -Wpedantic -Werror ${c_flags} "${HOST_SOURCE}"
    ${pc_flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/minimal_host_pc")

foreach(host "${consumer}/minimal_host" "${WORK_DIR}/minimal_host_pc")
  get_filename_component(name "${host}" NAME)
  # The remote server is a closed port on loopback: the launch falls back to the built-in
  # package at once and never leaves the machine.
  run("${name} on the demo package" "${host}" "${DEMO_DIR}/builtin" "${WORK_DIR}/data_${name}"
      "${DEMO_DIR}/package_public.pem" "http://127.0.0.1:1" 60)
  if(NOT run_output MATCHES "host: logo completed")
    message(FATAL_ERROR "${name} ran without the launch completing:\n${run_output}")
  endif()
  message(STATUS "${name}: the demo launch completed")
endforeach()
