# Installs the build into a scratch prefix and assembles a source with -C8052 through
# the installed bin/kelvar link: the program must find its SFR files through
# ../include/ beside its real directory, and no machine-dependent file may lie
# under share/. The installed kelvar-mp finds the register include files there too,
# and the assembler beside itself for -a.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}/usr
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/kelvar bin/kelvar-dump lib/kelvar/bin/kelvar share/kelvar/include/reg8052.sfr
             bin/kelvar-mp lib/kelvar/bin/kelvar-mp share/kelvar/include/reg8052.inc
             share/kelvar/examples/blink.src share/kelvar/editors/vim/compiler/kelvar.vim
             share/doc/kelvar/copyright)
  if(NOT EXISTS ${SCRATCH}/usr/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE shared ${SCRATCH}/usr/share/*)
foreach(file ${shared})
  file(READ ${file} head LIMIT 4 HEX)
  if(head STREQUAL "7f454c46")
    message(FATAL_ERROR "a program under share/: ${file}")
  endif()
endforeach()
file(WRITE ${SCRATCH}/work/t2.src "\tMOV\tT2CON,#0\n\tEND\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env COPYRIGHT=MARVEN ${SCRATCH}/usr/bin/kelvar t2.src -C8052
                WORKING_DIRECTORY ${SCRATCH}/work RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed kelvar did not find reg8052.sfr (status ${status}):\n${err}")
endif()
# The installed kelvar-mp finds the register include files and the assembler for -a.
file(WRITE ${SCRATCH}/work/t3.a51 "$NOMOD51\n$INCLUDE(reg8052.inc)\n\tMOV\tT2CON,#0\n\tEND\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env COPYRIGHT=MARVEN ${SCRATCH}/usr/bin/kelvar-mp -a t3.a51
                WORKING_DIRECTORY ${SCRATCH}/work RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "the installed kelvar-mp -a failed on reg8052.inc (status ${status}):\n${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
