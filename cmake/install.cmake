# Installation and the Debian package.
#
# kelvar looks for the SFR files of -C<cpu> in "../include/" beside the directory of
# its real file (a symbolic link to it is followed). The installed layout keeps that
# rule, with the program, which depends on the machine, under lib/ and everything
# else under share/:
#
#   bin/kelvar                     symbolic link to lib/kelvar/bin/kelvar
#   bin/kelvar-dump                the object dumper (needs no SFR files)
#   bin/kelvar-link                the linker (needs no SFR files)
#   bin/kelvar-mp                  symbolic link to lib/kelvar/bin/kelvar-mp
#   lib/kelvar/bin/kelvar          the assembler
#   lib/kelvar/bin/kelvar-mp       the macro preprocessor, beside the assembler it runs with -a
#   lib/kelvar/include             symbolic link to share/kelvar/include
#   share/kelvar/include/*.sfr     the SFR files of include/
#   share/kelvar/include/*.inc     the register include files of kelvar-mp, made from them
#   share/kelvar/editors/          syntax files and problem matchers (README: Editors)
#   share/kelvar/examples/         the example programs
#   share/man/man1/                kelvar.1.gz, kelvar-dump.1.gz, kelvar-link.1.gz,
#                                  kelvar-mp.1.gz
#   share/doc/kelvar/              README.md, reference.md, copyright, changelog.gz
#
# The links are relative, so that the installed tree may be moved.
#
# Include this file from the top-level CMakeLists.txt after the kelvar, kelvar-dump and
# kelvar-link targets are defined.

include(GNUInstallDirs)

# lib/kelvar and not the multiarch library folder: it holds a program, not libraries.
set(KELVAR_INSTALL_PROGRAM_HOME lib/kelvar)
set(KELVAR_INSTALL_DATA_HOME ${CMAKE_INSTALL_DATADIR}/kelvar)

install(TARGETS kelvar kelvar-mp RUNTIME DESTINATION ${KELVAR_INSTALL_PROGRAM_HOME}/bin)
install(TARGETS kelvar-dump kelvar-link RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
        DESTINATION ${KELVAR_INSTALL_DATA_HOME}/include
        FILES_MATCHING PATTERN "*.sfr")
install(FILES ${KELVAR_REGISTER_INCLUDES} DESTINATION ${KELVAR_INSTALL_DATA_HOME}/include)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/editors/ DESTINATION ${KELVAR_INSTALL_DATA_HOME}/editors)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${KELVAR_INSTALL_DATA_HOME}/examples)

# The two relative links, made in the build tree and installed as they are.
set(link_folder ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_folder}/bin ${link_folder}/lib)
file(RELATIVE_PATH KELVAR_PROGRAM_LINK /${CMAKE_INSTALL_BINDIR}
     /${KELVAR_INSTALL_PROGRAM_HOME}/bin/kelvar)
file(CREATE_LINK ${KELVAR_PROGRAM_LINK} ${link_folder}/bin/kelvar SYMBOLIC)
file(CREATE_LINK ${KELVAR_PROGRAM_LINK}-mp ${link_folder}/bin/kelvar-mp SYMBOLIC)
install(FILES ${link_folder}/bin/kelvar ${link_folder}/bin/kelvar-mp DESTINATION ${CMAKE_INSTALL_BINDIR})
file(RELATIVE_PATH KELVAR_INCLUDE_LINK /${KELVAR_INSTALL_PROGRAM_HOME}
     /${KELVAR_INSTALL_DATA_HOME}/include)
file(CREATE_LINK ${KELVAR_INCLUDE_LINK} ${link_folder}/lib/include SYMBOLIC)
install(FILES ${link_folder}/lib/include DESTINATION ${KELVAR_INSTALL_PROGRAM_HOME})

# Manual pages and the changelog are installed compressed (gzip -9n: no name and no
# time stamp in the file, so that two builds give the same package).
find_program(KELVAR_GZIP gzip)
set(compressed_folder ${CMAKE_BINARY_DIR}/compressed)
set(compressed_files)
foreach(page kelvar.1 kelvar-dump.1 kelvar-link.1 kelvar-mp.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  if(KELVAR_GZIP)
    add_custom_command(
      OUTPUT ${compressed_folder}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_folder}
      COMMAND ${KELVAR_GZIP} -9nc ${source} > ${compressed_folder}/${page}.gz
      DEPENDS ${source}
      COMMENT "Compressing ${page}")
    list(APPEND compressed_files ${compressed_folder}/${page}.gz)
    install(FILES ${compressed_folder}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
set(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
if(KELVAR_GZIP)
  add_custom_command(
    OUTPUT ${compressed_folder}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_folder}
    COMMAND ${KELVAR_GZIP} -9nc ${changelog} > ${compressed_folder}/changelog.gz
    DEPENDS ${changelog}
    COMMENT "Compressing the changelog")
  list(APPEND compressed_files ${compressed_folder}/changelog.gz)
  install(FILES ${compressed_folder}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
add_custom_target(compressed_documents ALL DEPENDS ${compressed_files})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/reference.md
              ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB
set(KELVAR_PACKAGE_MAINTAINER "kelvar maintainers <maintainers@kelvar.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kelvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelvar")
set(CPACK_PACKAGE_CONTACT ${KELVAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "relocating assembler for the 8051 microcontrollers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the first line; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION
    "kelvar assembles one source for the 8051 (MCS-51) family into a relocatable
object module for its tool chain's linker, with a paged listing and numbered
diagnostics. SFR definition files of many derivatives are included, and
kelvar-dump shows object modules as text or writes absolute code as Intel HEX,
and kelvar-link links modules into one program: an absolute module, Intel HEX,
a binary image and a map file.")
# The programs need the C and C++ run-time libraries and nothing else.
find_program(KELVAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVAR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
# Debian wants stripped programs; the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)
include(CPack)
