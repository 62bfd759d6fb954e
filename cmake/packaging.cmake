# Installation layout and the Debian package.
#
#   cmake --install <build> --prefix <dir>   puts bin/morvaxel, the manual
#                                            page, the bash completion and
#                                            the licence under <dir> (--strip: the
#                                            program without symbols)
#   cpack -G DEB  (in the build folder)      makes morvaxel_<version>_<arch>.deb

include(GNUInstallDirs)

install(TARGETS morvaxel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page.  Debian wants manual pages compressed, so where gzip is at
# hand the page is installed as morvaxel.1.gz, made in the build tree (-n
# leaves the time stamp out, so that the same page gives the same bytes).
set(MORVAXEL_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/morvaxel.1)
set(MORVAXEL_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(MORVAXEL_GZIP gzip)
if(MORVAXEL_GZIP)
  set(MORVAXEL_MAN_BUILT ${PROJECT_BINARY_DIR}/man/morvaxel.1)
  add_custom_command(
    OUTPUT ${MORVAXEL_MAN_BUILT}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${MORVAXEL_MAN_SOURCE} ${MORVAXEL_MAN_BUILT}
    COMMAND ${MORVAXEL_GZIP} -9 -n -f ${MORVAXEL_MAN_BUILT}
    DEPENDS ${MORVAXEL_MAN_SOURCE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(morvaxel_man ALL DEPENDS ${MORVAXEL_MAN_BUILT}.gz)
  # Whatever builds the program (the tests among them) also brings the page
  # up to date, so that an install from that build never misses it.
  add_dependencies(morvaxel morvaxel_man)
  install(FILES ${MORVAXEL_MAN_BUILT}.gz DESTINATION ${MORVAXEL_MAN_DESTINATION})
else()
  message(STATUS "gzip not found: the manual page is installed uncompressed")
  install(FILES ${MORVAXEL_MAN_SOURCE} DESTINATION ${MORVAXEL_MAN_DESTINATION})
endif()

# Bash completion, where bash-completion's loader looks for it by the
# command's name.
install(FILES ${PROJECT_SOURCE_DIR}/completion/morvaxel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME morvaxel)

# The licence, where Debian keeps a package's copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvaxel
        RENAME copyright)

# ---- Debian package ----------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvaxel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "MORVAXEL team")
set(CPACK_PACKAGE_CONTACT "MORVAXEL team <morvaxel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive file splitter for diskettes and fixed-size pieces")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME morvaxel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MORVAXEL team <morvaxel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosfstools, mtools")
# The summary above becomes the first line of the Description field; this
# is the long text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "morvaxel cuts one to four files, in the order named, into numbered\n"
    "pieces (NAME.001, NAME.002, ...) that joined in order give back the\n"
    "original bytes. On a floppy drive every piece fills one diskette: the\n"
    "program asks for each diskette, can erase it and set its volume label.\n"
    "On any other drive the pieces are files of a fixed size. Floppy drives\n"
    "may be real devices, FAT image files, numbered series of 1.44 MB\n"
    "diskette images, or folders.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})

execute_process(
  COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE MORVAXEL_DEB_ARCHITECTURE
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE MORVAXEL_DPKG_RESULT)
if(NOT MORVAXEL_DPKG_RESULT EQUAL 0 OR MORVAXEL_DEB_ARCHITECTURE STREQUAL "")
  set(MORVAXEL_DEB_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MORVAXEL_DEB_ARCHITECTURE})

# The run-time dependencies (libc6, libstdc++6, libgcc-s1) are read off the
# binary by dpkg-shlibdeps, which comes with dpkg-dev.
find_program(MORVAXEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MORVAXEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps not found (package dpkg-dev): a .deb made "
                  "now would declare no dependencies")
endif()

include(CPack)
