# Assembles a generated program with kelvar and with kelvar-replay-check in two folders
# and requires the same status, output, listing and object from both.
#   -DGENERATOR=... -DGENERATOR_ARGS=<arguments separated by |> -DKELVAR=... -DCHECK=...
#   -DWORK=<folder> -DSOURCE=<file name> [-DCONTROLS=<controls separated by |>]
string(REPLACE "|" ";" generator_args "${GENERATOR_ARGS}")
string(REPLACE "|" ";" controls "${CONTROLS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plain ${WORK}/check)
# A generator writes the program to its standard output or to files it is given.
execute_process(COMMAND ${GENERATOR} ${generator_args} WORKING_DIRECTORY ${WORK}/plain
                OUTPUT_VARIABLE program RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${status}")
endif()
if(NOT program STREQUAL "")
  file(WRITE ${WORK}/plain/${SOURCE} "${program}")
endif()
file(GLOB inputs ${WORK}/plain/*)
file(COPY ${inputs} DESTINATION ${WORK}/check)
set(ENV{COPYRIGHT} MARVEN)
foreach(run plain check)
  if(run STREQUAL plain)
    set(program ${KELVAR})
  else()
    set(program ${CHECK})
  endif()
  execute_process(COMMAND ${program} ${SOURCE} ${controls} WORKING_DIRECTORY ${WORK}/${run}
                  RESULT_VARIABLE status_${run} OUTPUT_VARIABLE out_${run}
                  ERROR_VARIABLE err_${run})
endforeach()
if(NOT status_plain STREQUAL status_check OR NOT out_plain STREQUAL out_check
   OR NOT err_plain STREQUAL err_check)
  message(FATAL_ERROR "the runs differ: status ${status_plain} and ${status_check}\n"
                      "${err_plain}\n${err_check}")
endif()
if(NOT status_plain EQUAL 0)
  message(FATAL_ERROR "the generated program does not assemble: ${out_plain}${err_plain}")
endif()
file(GLOB outputs RELATIVE ${WORK}/plain ${WORK}/plain/*)
list(LENGTH outputs count)
if(count LESS 2)
  message(FATAL_ERROR "the run wrote no output")
endif()
foreach(file ${outputs})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/plain/${file}
                          ${WORK}/check/${file} RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${file} differs between the replay and the parser")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
