# Regenerates the SFR files of include/ from the C register headers of 8051
# derivatives. Not a build step: the generated files are kept in the tree, so that
# every machine has the same set. Run it by hand when the headers change:
#
#   cmake --build build --target sfr_files
#
# (the headers folder is the KELVAR_MCS51_HEADERS setting, by default the mcs51
# folder of Debian's sdcc-libraries), then read the differences before committing.
#
# Every header is converted into a scratch folder; the multi-derivative headers give
# one file per derivative section. The files an earlier run wrote (their first line
# says "converted from") are removed from include/, and each new file is copied in,
# unless include/ holds a file of that name written by hand, which always wins.
# PSD_CSIOP is given a value because one header refuses to be read without it; it
# only places registers in external data memory, which are not converted.
if(NOT EXISTS ${HEADERS})
  message(FATAL_ERROR "no C register headers in ${HEADERS}; set KELVAR_MCS51_HEADERS")
endif()
file(GLOB headers ${HEADERS}/*.h)
set(scratch ${SCRATCH})
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})
execute_process(COMMAND ${GENERATOR} -s MICROCONTROLLER_ -D PSD_CSIOP=0 -o ${scratch} ${headers}
                RESULT_VARIABLE status ERROR_VARIABLE messages)
message(STATUS "${messages}")
if(NOT status EQUAL 0)
  message(WARNING "some headers could not be converted; their files are left as they were")
endif()

file(GLOB present ${OUTPUT}/*.sfr)
foreach(file ${present})
  file(STRINGS ${file} first LIMIT_COUNT 1)
  if(first MATCHES "converted from")
    file(REMOVE ${file})
  endif()
endforeach()
file(GLOB generated ${scratch}/*.sfr)
foreach(file ${generated})
  get_filename_component(name ${file} NAME)
  if(NOT EXISTS ${OUTPUT}/${name})
    file(COPY ${file} DESTINATION ${OUTPUT})
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
