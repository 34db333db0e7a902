# Every function the C ABI's header declares is a defined, unmangled (C linkage) symbol
# of the library, and the library keeps its plain SONAME and the C++ symbols hot-update
# content links against.
#   cmake -DLIBRARY=... -DHEADER=... -DC_COMPILER=... -DNM=... -DREADELF=... -P abi_exports.cmake
cmake_minimum_required(VERSION 3.25)

# The preprocessed header holds declarations only: comments are gone, so a name in a
# comment is never taken for a function.
execute_process(COMMAND "${C_COMPILER}" -E -P -x c "${HEADER}"
    OUTPUT_VARIABLE declarations RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the header does not preprocess as C: ${HEADER}")
endif()
string(REGEX MATCHALL "tn_[a-z0-9_]+[ \t\r\n]*\\(" calls "${declarations}")
set(functions)
foreach(call ${calls})
  string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${call}")
  list(APPEND functions "${name}")
endforeach()
list(REMOVE_DUPLICATES functions)
if(NOT "tn_module_create" IN_LIST functions OR NOT "tn_last_error" IN_LIST functions)
  message(FATAL_ERROR "found no declarations in ${HEADER}: ${functions}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
set(missing)
foreach(name ${functions})
  if(NOT symbols MATCHES "[0-9a-f]+ T ${name}\n")
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported with C linkage by ${LIBRARY}: ${missing}")
endif()

string(REGEX MATCHALL " [TW] _Z[^\n]*" cxx "${symbols}")
list(LENGTH cxx cxx_count)
if(cxx_count LESS 100)
  message(FATAL_ERROR "${LIBRARY} exports ${cxx_count} C++ symbols: hot-update content links "
                      "against the module's C++ API, which must stay exported")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libtovana_module\\.so\\]")
  message(FATAL_ERROR "the SONAME of ${LIBRARY} is not libtovana_module.so")
endif()
list(LENGTH functions count)
message(STATUS "${count} functions of the C ABI exported with C linkage: ${functions}")
