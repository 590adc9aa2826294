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
# one file per derivative section, and a header named for several derivatives one
# file per name. The files an earlier run wrote (their first line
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
# Headers written for several derivatives under one name, with the other names that
# their first comment gives: the same file is written under each of them.
set(other_names
    -A at89c51ed2=at89c51rd2
    -A at89x51=at89c51,at89s51
    -A at89x52=at89c52
    -A at89x051=at89c1051,at89c2051,at89c4051
    -A at89sx051=at89s2051,at89s4051
    -A c8051f018=c8051f019
    -A p89lpc933_4=p89lpc933,p89lpc934
    -A p89lpc935_6=p89lpc935,p89lpc936
    -A sst89x5xrdx=sst89e516rd2,sst89e516rd,sst89v516rd2,sst89v516rd)
execute_process(COMMAND ${GENERATOR} -s MICROCONTROLLER_ -D PSD_CSIOP=0 ${other_names}
                        -o ${scratch} ${headers}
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
