# Writes reg<cpu>.sfr for every C header of the mcs51 include folder into the
# build's include directory, then puts the shipped files back on top, so that a
# file written by hand always wins over a generated one. A header the converter
# cannot read is reported and skipped; it does not fail the build.
file(GLOB headers ${HEADERS}/*.h)
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${GENERATOR} -o ${OUTPUT} ${headers}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(STATUS "SFR generation skipped some headers:\n${messages}")
endif()
file(GLOB shipped ${SHIPPED}/*.sfr)
file(COPY ${shipped} DESTINATION ${OUTPUT})
file(TOUCH ${STAMP})
