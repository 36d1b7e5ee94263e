# Installation and packaging: the program and its manual page, laid out the
# way a Unix system expects (GNUInstallDirs), and a Debian package built from
# the same install rules with `cpack -G DEB` in the build directory.
include(GNUInstallDirs)
# Rules without a component of their own go into the kxpost package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME kxpost)
install(TARGETS kxpost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/kxpost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# kxsendmail, when it is built, next to kxpost; and the mta component, which
# makes it the system's sendmail: /usr/sbin/sendmail (and its manual page) as
# links to it. The component is installed only when asked for
# (`cmake --install build --component mta`, or its Debian package), never by
# a plain install, which must not take over a machine's sendmail.
if(TARGET kxsendmail)
  install(TARGETS kxsendmail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/kxsendmail.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  file(RELATIVE_PATH kxpost_sendmail_target ${CMAKE_INSTALL_FULL_SBINDIR} ${CMAKE_INSTALL_FULL_BINDIR}/kxsendmail)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mta)
  file(CREATE_LINK ${kxpost_sendmail_target} ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail SYMBOLIC)
  file(CREATE_LINK kxsendmail.8 ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail.8 SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail DESTINATION ${CMAKE_INSTALL_SBINDIR}
          COMPONENT mta EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mta/sendmail.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
          COMPONENT mta EXCLUDE_FROM_ALL)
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

# One package per component: kxpost, and kxpost-mta where kxsendmail is built.
# Each description's first line is its package's summary. CPackDeb would put
# the one CPACK_PACKAGE_DESCRIPTION_SUMMARY before each, unless that is left
# at CPack's own default, which it then leaves out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_KXPOST_PACKAGE_NAME kxpost)
set(CPACK_COMPONENT_KXPOST_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
if(TARGET kxsendmail)
  string(APPEND CPACK_COMPONENT_KXPOST_DESCRIPTION "\n"
    "kxsendmail does the same through the sendmail interface, for cron,\n"
    "mail programs, git send-email and scripts.")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
if(TARGET kxsendmail)
  set(CPACK_COMPONENTS_ALL kxpost mta)
  # Debian chooses the system's sendmail through packages: bsd-mailx depends
  # on, and cron recommends, default-mta | mail-transport-agent. This one
  # provides it, and, like every such package, conflicts with the others.
  set(CPACK_DEBIAN_MTA_PACKAGE_NAME kxpost-mta)
  set(CPACK_DEBIAN_MTA_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_MTA_PACKAGE_DEPENDS "kxpost (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_MTA_PACKAGE_PROVIDES mail-transport-agent)
  set(CPACK_DEBIAN_MTA_PACKAGE_CONFLICTS mail-transport-agent)
  set(CPACK_DEBIAN_MTA_PACKAGE_REPLACES mail-transport-agent)
  set(CPACK_DEBIAN_MTA_PACKAGE_SHLIBDEPS OFF)
  string(CONCAT CPACK_COMPONENT_MTA_DESCRIPTION
    "kxsendmail as the system's sendmail: queue all mail in a Korvex outbox\n"
    "Installs /usr/sbin/sendmail as a link to kxsendmail, so that cron,\n"
    "mailx, mutt, git send-email and every other program that sends mail\n"
    "through sendmail files its messages into the configured Korvex outbox.")
else()
  set(CPACK_COMPONENTS_ALL kxpost)
endif()

include(CPack)
