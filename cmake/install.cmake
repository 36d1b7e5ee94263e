# What kxpost installs, and in which Debian package: one line per program,
# manual page or link (the functions are in cmake/packaging.cmake), in the
# kxpost package unless another PACKAGE is named. A plain
# `cmake --install` installs them all but the kxpost-mta links; `cpack -G DEB`
# packs each package.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

set(kxpost_description
  "kxpost reads one outgoing e-mail message on standard input and files it"
  "into the outbox of a Korvex mail account: a new message file, one index"
  "record in FOLDER.BAG, and the change marker in FOLDER.INI. A run that"
  "fails leaves the outbox as it found it.")
if(TARGET kxsendmail)
  list(APPEND kxpost_description
    "kxsendmail does the same through the sendmail interface, for cron,"
    "mail programs, git send-email and scripts.")
endif()
kxpost_package(kxpost SUMMARY "file one outgoing message into a Korvex mail outbox" DESCRIPTION ${kxpost_description})

kxpost_install_program(kxpost)
kxpost_install_man(man/kxpost.1)
if(TARGET kxoutbox)
  kxpost_install_program(kxoutbox)
  kxpost_install_man(man/kxoutbox.1)
endif()

if(TARGET kxsendmail)
  kxpost_install_program(kxsendmail)
  kxpost_install_man(man/kxsendmail.8)
  # Debian chooses the system's sendmail through packages: bsd-mailx depends
  # on, and cron recommends, default-mta | mail-transport-agent. This one
  # provides it and, like every such package, conflicts with the others. Its
  # links are never put in place by a plain install, which must not take
  # over a machine's sendmail.
  kxpost_package(kxpost-mta
    SUMMARY "kxsendmail as the system's sendmail: queue all mail in a Korvex outbox"
    DESCRIPTION
      "Installs /usr/sbin/sendmail as a link to kxsendmail, so that cron,"
      "mailx, mutt, git send-email and every other program that sends mail"
      "through sendmail files its messages into the configured Korvex outbox."
    ARCHITECTURE all
    DEPENDS "kxpost (= ${PROJECT_VERSION}-${KXPOST_DEBIAN_REVISION})"
    PROVIDES mail-transport-agent
    CONFLICTS mail-transport-agent
    REPLACES mail-transport-agent
    OVERRIDES
      "/usr/lib/sendmail is where old programs look for sendmail: like every MTA's, this link leaves the library folder."
      "ldconfig-escape usr/bin/kxsendmail [usr/lib/sendmail]")
  kxpost_install_link(${CMAKE_INSTALL_SBINDIR}/sendmail ../bin/kxsendmail PACKAGE kxpost-mta PACKAGEONLY)
  kxpost_install_link(${CMAKE_INSTALL_MANDIR}/man8/sendmail.8.gz kxsendmail.8.gz PACKAGE kxpost-mta PACKAGEONLY)
  # Where older programs and install scripts look, as Debian's other MTA
  # packages provide them: /usr/lib/sendmail (lib/, not the multiarch
  # library folder), and newaliases, which does nothing here.
  kxpost_install_link(lib/sendmail ../${CMAKE_INSTALL_BINDIR}/kxsendmail PACKAGE kxpost-mta PACKAGEONLY)
  kxpost_install_link(${CMAKE_INSTALL_BINDIR}/newaliases kxsendmail PACKAGE kxpost-mta PACKAGEONLY)
  kxpost_install_link(${CMAKE_INSTALL_MANDIR}/man8/newaliases.8.gz kxsendmail.8.gz PACKAGE kxpost-mta PACKAGEONLY)
  # mailq, where kxsendmail can list the queue (kxoutbox's listing is built).
  if(TARGET kxoutboxcore)
    kxpost_install_link(${CMAKE_INSTALL_BINDIR}/mailq kxsendmail PACKAGE kxpost-mta PACKAGEONLY)
    kxpost_install_link(${CMAKE_INSTALL_MANDIR}/man1/mailq.1.gz ../man8/kxsendmail.8.gz PACKAGE kxpost-mta PACKAGEONLY)
  endif()
endif()

# Last of the install rules: the paths this install put in place, with
# DESTDIR and the prefix, appended to a list of this build's own for the
# uninstall target (cmake/uninstall.cmake), one "DESTDIR<tab>path" a line.
# CMake's own install_manifest*.txt files cannot serve: CPack's install runs
# write them too, with the paths inside a package (/usr/sbin/sendmail),
# which are another program's on this machine. A run whose paths lead into
# this build's _CPack_Packages (CPack's own) records nothing. One rule per
# package, each taking only what the rules before it installed since the
# last one recorded, so that a plain install, which runs all of them, and
# `cmake --install --component kxpost-mta`, which runs its own, both record
# each path once.
set(KXPOST_INSTALLED "${CMAKE_BINARY_DIR}/installed-files.txt")
set(kxpost_record [[
list(LENGTH CMAKE_INSTALL_MANIFEST_FILES kxpost_count)
if(NOT DEFINED kxpost_recorded)
  set(kxpost_recorded 0)
endif()
if(kxpost_count GREATER kxpost_recorded)
  list(SUBLIST CMAKE_INSTALL_MANIFEST_FILES ${kxpost_recorded} -1 kxpost_new)
  set(kxpost_recorded ${kxpost_count})
  set(kxpost_lines "")
  foreach(kxpost_path IN LISTS kxpost_new)
    string(FIND "$ENV{DESTDIR}${kxpost_path}" "@CMAKE_BINARY_DIR@/_CPack_Packages/" kxpost_at)
    if(NOT kxpost_at EQUAL 0)
      string(APPEND kxpost_lines "$ENV{DESTDIR}\t${kxpost_path}\n")
    endif()
  endforeach()
  if(kxpost_lines)
    file(APPEND "@KXPOST_INSTALLED@" "${kxpost_lines}")
  endif()
endif()
]])
string(CONFIGURE "${kxpost_record}" kxpost_record @ONLY)
get_property(kxpost_packages GLOBAL PROPERTY KXPOST_PACKAGES)
foreach(package IN LISTS kxpost_packages)
  install(CODE "${kxpost_record}" COMPONENT ${package})
endforeach()
unset(kxpost_record)
unset(kxpost_packages)
