# Checks every "folder/file.h" include of the module's folders:
#   - it goes strictly downwards:
#       host -> launch -> diagnostics, rendering -> bridge -> assets, coderuntime
#       -> tovana -> engine
#     (tovana: the public headers of include/tovana/ but sdk.h, the content's whole API,
#     which sits at the top beside host); folders of one tier do not include each other;
#   - its folder is among the declared dependencies of the including folder's library.
# Each offending line is printed as file:line: text, and the check fails.
#
#   cmake -DSOURCE_DIR=<project> -DDEPS_FILE=<build>/folder_deps.txt -P check_includes.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT DEPS_FILE)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DDEPS_FILE=... -P check_includes.cmake")
endif()

set(tier_engine 0)
set(tier_tovana 1)
set(tier_assets 2)
set(tier_coderuntime 2)
set(tier_bridge 3)
set(tier_diagnostics 4)
set(tier_rendering 4)
set(tier_launch 5)
set(tier_host 6)
set(tier_sdk 6)
set(folders engine assets coderuntime bridge diagnostics rendering launch host)

# "engine: dep dep" lines, written when the build is configured.
file(STRINGS "${DEPS_FILE}" dep_lines)
foreach(line ${dep_lines})
  if(line MATCHES "^([a-z_]+):(.*)$")
    string(STRIP "${CMAKE_MATCH_2}" deps)
    string(REPLACE " " ";" deps "${deps}")
    set(declared_${CMAKE_MATCH_1} ${deps})
  endif()
endforeach()

# The layer of an included path, or empty for a path that is not one of ours.
function(layer_of path out)
  set(${out} "" PARENT_SCOPE)
  if(path STREQUAL "tovana/sdk.h")
    set(${out} sdk PARENT_SCOPE)
  elseif(path MATCHES "^([a-z_]+)/")
    if(DEFINED tier_${CMAKE_MATCH_1})
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(failures 0)
function(report file line_text why)
  # The line number is looked up only for an offending line.
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(each IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(each STREQUAL line_text)
      break()
    endif()
  endforeach()
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
  message("${rel}:${number}: ${line_text}\n    ${why}")
  math(EXPR count "${failures} + 1")
  set(failures ${count} PARENT_SCOPE)
endfunction()

function(check_file file owner)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" path "${line}")
    layer_of("${path}" target)
    if(target STREQUAL "" OR target STREQUAL owner)
      continue()
    endif()
    if(NOT tier_${target} LESS tier_${owner})
      report("${file}" "${line}" "${owner}/ may not include ${target}/: includes go strictly downwards (host -> launch -> diagnostics, rendering -> bridge -> assets, coderuntime -> tovana -> engine)")
    elseif(owner STREQUAL "sdk")
      continue()  # the content's whole API includes whatever it offers
    elseif(NOT target IN_LIST declared_${owner})
      report("${file}" "${line}" "${target}/ is not a declared dependency of ${owner}/'s library (its CMakeLists.txt)")
    endif()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

foreach(folder ${folders})
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.def")
  foreach(file ${files})
    check_file("${file}" ${folder})
  endforeach()
endforeach()
file(GLOB public_headers "${SOURCE_DIR}/include/tovana/*.h")
foreach(file ${public_headers})
  get_filename_component(name "${file}" NAME)
  if(name STREQUAL "sdk.h")
    check_file("${file}" sdk)
  else()
    check_file("${file}" tovana)
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the dependency direction or undeclared")
endif()
message("Every include between folders goes downwards and is declared.")
