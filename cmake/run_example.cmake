# Test of an example program: copies FILES (separated by "|") into a new folder WORK, runs
# PROGRAM there with the arguments ARGS (separated by "|"), and fails unless it exits with 0
# and its output holds the text EXPECT.
#   cmake -DPROGRAM=exe -DARGS=a|b -DWORK=dir -DFILES=f|g -DEXPECT=text -P run_example.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" args "${ARGS}")
file(COPY ${files} DESTINATION "${WORK}")
execute_process(COMMAND "${PROGRAM}" ${args} WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with status ${rc}")
endif()
string(FIND "${out}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the output of ${PROGRAM} does not hold \"${EXPECT}\"")
endif()
