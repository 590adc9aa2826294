# Runs the instrumented assembler of the training build on generated programs and copies
# the profile it writes beside the objects of the optimised build.
#   -DTRAINING=<training build> -DTARGET_DIR=<optimised build> -DSTAMP=<file to touch>
set(work ${TRAINING}/training-runs)
file(GLOB_RECURSE old_profiles ${TRAINING}/CMakeFiles/*.gcda)
if(old_profiles)
  file(REMOVE ${old_profiles})
endif()
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(ENV{COPYRIGHT} MARVEN)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work} RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "training run failed (${status}): ${ARGN}\n${errors}")
  endif()
endfunction()

# The mix of the benchmarks: relocatable and absolute programs, with and without the
# listing, and the program written for comparison with as31.
execute_process(COMMAND ${TRAINING}/bin/kelvar-bench-gen 30000 11 relocatable
                OUTPUT_FILE ${work}/reloc.src RESULT_VARIABLE status)
execute_process(COMMAND ${TRAINING}/bin/kelvar-bench-gen 20000 12 absolute
                OUTPUT_FILE ${work}/abs.src RESULT_VARIABLE status)
run(${TRAINING}/bin/kelvar-bench-twin 20000 13 twin.src twin.asm)
run(${TRAINING}/bin/kelvar reloc.src NOOBJECT)
run(${TRAINING}/bin/kelvar reloc.src NOPRINT NOOBJECT)
run(${TRAINING}/bin/kelvar abs.src)
run(${TRAINING}/bin/kelvar abs.src NOPRINT)
run(${TRAINING}/bin/kelvar twin.src)
run(${TRAINING}/bin/kelvar twin.src NOPRINT)

file(GLOB_RECURSE profiles RELATIVE ${TRAINING} ${TRAINING}/CMakeFiles/*.gcda)
if(NOT profiles)
  message(FATAL_ERROR "the training runs wrote no profile")
endif()
foreach(profile ${profiles})
  get_filename_component(directory ${TARGET_DIR}/${profile} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  file(COPY_FILE ${TRAINING}/${profile} ${TARGET_DIR}/${profile})
endforeach()
file(REMOVE_RECURSE ${work})
file(TOUCH ${STAMP})
