# Installation and packaging: the program and its manual page, laid out the
# way a Unix system expects (GNUInstallDirs), and a Debian package built from
# the same install rules with `cpack -G DEB` in the build directory.
include(GNUInstallDirs)
install(TARGETS kxpost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/kxpost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET kxoutbox)
  install(TARGETS kxoutbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/kxoutbox.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Only the top-level project gets packaging; a parent project that adds this
# one as a subdirectory keeps its own CPack settings.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME kxpost)
set(CPACK_PACKAGE_VENDOR "kxpost maintainers")
set(CPACK_PACKAGE_CONTACT "kxpost maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows this under the summary line, one line per line here.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kxpost reads one outgoing e-mail message on standard input and files it\n"
  "into the outbox of a Korvex mail account: a new message file, one index\n"
  "record in FOLDER.BAG, and the change marker in FOLDER.INI. A run that\n"
  "fails leaves the outbox as it found it.")
# The package is the program, not a development kit: no debug sections.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME kxpost)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Let dpkg-shlibdeps work out the library versions from the binary; without
# it (a non-Debian host), name by hand what it finds for a Debian 12 build.
find_program(KXPOST_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(KXPOST_DPKG_SHLIBDEPS)
if(KXPOST_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
endif()

include(CPack)
