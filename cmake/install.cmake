# What kxpost installs, and in which Debian package: one line per program,
# manual page or link (the functions are in cmake/packaging.cmake), in the
# kxpost package unless another PACKAGE is named. A plain
# `cmake --install` installs them all; `cpack -G DEB` packs each package.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

kxpost_package(kxpost
  SUMMARY "file one outgoing message into a Korvex mail outbox"
  DESCRIPTION
    "kxpost reads one outgoing e-mail message on standard input and files it"
    "into the outbox of a Korvex mail account: a new message file, one index"
    "record in FOLDER.BAG, and the change marker in FOLDER.INI. A run that"
    "fails leaves the outbox as it found it.")

kxpost_install_program(kxpost)
kxpost_install_man(man/kxpost.1)
