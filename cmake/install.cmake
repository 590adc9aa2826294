# Installation and the Debian package.
#
# kelvar looks for the SFR files of -C<cpu> in "../include/" beside the directory it
# was started from. The installed layout keeps that rule and still puts the SFR files
# in share/kelvar/include:
#
#   bin/kelvar                     symbolic link to the assembler
#   bin/kelvar-dump                the object dumper (needs no SFR files)
#   bin/kelvar-link                the linker (needs no SFR files)
#   share/kelvar/bin/kelvar        the assembler
#   share/kelvar/include/*.sfr     shipped and generated SFR files
#   share/man/man1/kelvar.1, kelvar-dump.1, kelvar-link.1
#   share/doc/kelvar/              README.md and reference.md
#
# A program started through a symbolic link takes the directory of the file the link
# names as its own, so the link in bin/ finds share/kelvar/include.
#
# Include this file from the top-level CMakeLists.txt after the kelvar, kelvar-dump and
# kelvar-link targets are defined.

include(GNUInstallDirs)

set(KELVAR_INSTALL_HOME ${CMAKE_INSTALL_DATADIR}/kelvar)

install(TARGETS kelvar RUNTIME DESTINATION ${KELVAR_INSTALL_HOME}/bin)
install(TARGETS kelvar-dump kelvar-link RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every SFR file of the build tree: the shipped ones and those generated from C headers.
install(DIRECTORY ${CMAKE_BINARY_DIR}/include/
        DESTINATION ${KELVAR_INSTALL_HOME}/include
        FILES_MATCHING PATTERN "*.sfr")

# bin/kelvar: a relative link, so that the installed tree may be moved.
file(RELATIVE_PATH KELVAR_LINK_TARGET /${CMAKE_INSTALL_BINDIR} /${KELVAR_INSTALL_HOME}/bin/kelvar)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-link)
file(CREATE_LINK ${KELVAR_LINK_TARGET} ${CMAKE_BINARY_DIR}/install-link/kelvar SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-link/kelvar DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/docs/kelvar.1 ${PROJECT_SOURCE_DIR}/docs/kelvar-dump.1
              ${PROJECT_SOURCE_DIR}/docs/kelvar-link.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/reference.md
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
include(CPack)
