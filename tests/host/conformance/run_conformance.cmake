# Runs the record conformance check both ways: the module's samples through Java and back,
# and Java's samples through the module and back, for three seeds.
# cmake -DTOOL=tn-record-conformance -DJAVA="java;-cp;...;Main" -DDIR=work -P run_conformance.cmake
file(MAKE_DIRECTORY "${DIR}")
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()
foreach(seed 1 2 3)
  step(${TOOL} samples "${DIR}/module_${seed}.jsonl" ${seed})
  step(${JAVA} roundtrip "${DIR}/module_${seed}.jsonl" "${DIR}/module_${seed}_java.jsonl")
  step(${TOOL} check "${DIR}/module_${seed}.jsonl" "${DIR}/module_${seed}_java.jsonl")
  step(${JAVA} samples "${DIR}/java_${seed}.jsonl" ${seed})
  step(${TOOL} roundtrip "${DIR}/java_${seed}.jsonl" "${DIR}/java_${seed}_module.jsonl")
  step(${JAVA} check "${DIR}/java_${seed}.jsonl" "${DIR}/java_${seed}_module.jsonl")
endforeach()
