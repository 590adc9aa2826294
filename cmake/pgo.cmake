# Profile-guided optimisation of the assembler.
#
# KELVAR_PGO=ON: a training build of the same sources in pgo-training/ (instrumented with
# -fprofile-generate, KELVAR_PGO_GENERATE=ON) assembles generated programs of fixed seeds
# (cmake/pgo_train.cmake); its profile files are copied beside the objects of this build,
# which compiles and links with -fprofile-use. The programs and seeds are fixed, so the
# profile, and with it the program, is the same on every build of one tree.
#
# Include this file after the libraries, kelvar and the generator targets are defined.

set(KELVAR_PGO_LIBRARIES kelvar_base kelvar_object kelvar_core)
set(KELVAR_PGO_TARGETS ${KELVAR_PGO_LIBRARIES} kelvar)

# Every program linked with the instrumented library links the profiling runtime.
if(KELVAR_PGO_GENERATE)
  foreach(target ${KELVAR_PGO_TARGETS})
    target_compile_options(${target} PRIVATE -fprofile-generate -fprofile-update=single)
  endforeach()
  foreach(library ${KELVAR_PGO_LIBRARIES})
    target_link_options(${library} INTERFACE -fprofile-generate)
  endforeach()
endif()

if(KELVAR_PGO)
  include(ExternalProject)
  set(training ${CMAKE_BINARY_DIR}/pgo-training)
  ExternalProject_Add(kelvar_pgo_training
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${training}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} -DKELVAR_TESTS=OFF
               -DKELVAR_GENERATE_SFR=OFF -DKELVAR_PGO_GENERATE=ON
               -DKELVAR_STATIC_RUNTIME=${KELVAR_STATIC_RUNTIME}
               -DKELVAR_RELEASE_VERSION=${KELVAR_RELEASE_VERSION}
               -DKELVAR_RELEASE_REVISION=${KELVAR_RELEASE_REVISION}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${training}/bin/kelvar
    INSTALL_COMMAND "")
  set(profile_stamp ${CMAKE_BINARY_DIR}/pgo-profile.stamp)
  add_custom_command(
    OUTPUT ${profile_stamp}
    COMMAND ${CMAKE_COMMAND} -DTRAINING=${training} -DTARGET_DIR=${CMAKE_BINARY_DIR}
            -DSTAMP=${profile_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
    DEPENDS ${training}/bin/kelvar ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
    COMMENT "Training the assembler's profile on generated programs")
  add_custom_target(kelvar_pgo_profile DEPENDS ${profile_stamp})
  add_dependencies(kelvar_pgo_profile kelvar_pgo_training)
  # The generated parser lies in each build tree, and the name of its file goes into the
  # check of a function's source lines: its profile fits, but that check never agrees.
  set_property(SOURCE ${GRAMMAR_CPP} TARGET_DIRECTORY kelvar_core APPEND PROPERTY
               COMPILE_OPTIONS -Wno-coverage-mismatch)
  # The link-time optimisation of every program made from the library uses the profile.
  foreach(library ${KELVAR_PGO_LIBRARIES})
    target_link_options(${library} INTERFACE -fprofile-use -fprofile-partial-training)
  endforeach()
  foreach(target ${KELVAR_PGO_TARGETS})
    add_dependencies(${target} kelvar_pgo_profile)
    target_compile_options(${target} PRIVATE -fprofile-use -fprofile-partial-training
                                             -Wno-missing-profile)

    # Every object is compiled again when the profile changes.
    get_target_property(sources ${target} SOURCES)
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                 ${profile_stamp})
  endforeach()
endif()
