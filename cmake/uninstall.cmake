# Takes away what `cmake --install` put in place from a build tree: every
# file and symbolic link in the list of its own that the install step keeps
# in the build tree (installed-files.txt, see cmake/install.cmake), and
# nothing else: never an install_manifest*.txt, which CPack's install runs
# write too, with the paths inside a package (/usr/sbin/sendmail), that on
# this machine are another program's. Each path is listed with the DESTDIR
# it was installed under, so a staged install is undone in the stage
# alone, whatever DESTDIR says now. A link is removed even when what it
# points to is already gone, as it is once the program before it in the
# list was removed. Directories stay: bin/ and share/man/ under a prefix
# hold other programs' files too, and nothing says which directories an
# install made.
#
# Where dpkg keeps the packages' file lists, a path installed without
# DESTDIR that a Debian package now owns (a package installed since took it
# over) is left, with a line saying which package owns it.
#
#   cmake -D KXPOST_BUILD_DIR=<build tree> -P cmake/uninstall.cmake
#
# The build's uninstall target runs this and depends on nothing, so that it
# works on a tree whose sources have moved on, and never builds first.
# What cannot be removed (not root, for /usr/local) is named and stays in
# the list for the next run, the rest is still removed, and the run fails.
cmake_minimum_required(VERSION 3.25)

if(NOT KXPOST_BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -D KXPOST_BUILD_DIR=<build tree> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
set(installed "${KXPOST_BUILD_DIR}/installed-files.txt")
if(NOT EXISTS "${installed}")
  message(FATAL_ERROR "No ${installed}: nothing was installed from this build tree with cmake --install")
endif()
file(STRINGS "${installed}" entries)
list(REMOVE_DUPLICATES entries)

# Which of the paths installed without DESTDIR a Debian package owns: one
# dpkg-query for them all; it names each it knows as "package[, ...]: path".
set(plain)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^\t(.+)$")
    list(APPEND plain "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(owners)
find_program(dpkgquery dpkg-query)
if(plain AND dpkgquery)
  execute_process(COMMAND "${dpkgquery}" -S ${plain} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REPLACE "\n" ";" owners "${owners}")
endif()

set(removed 0)
set(failed)
set(kept)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^\t]*)\t(.+)$")
    continue()
  endif()
  set(destdir "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  if(destdir STREQUAL "")
    set(owner)
    foreach(line IN LISTS owners)
      if(line MATCHES "^([^:]+): (.+)$" AND CMAKE_MATCH_2 STREQUAL path)
        set(owner "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(owner)
      message(STATUS "Left ${path}: the Debian package ${owner} owns it now")
      continue()
    endif()
  endif()
  # EXISTS follows a link, and is false for one that leads nowhere.
  if(NOT IS_SYMLINK "${path}" AND NOT EXISTS "${path}")
    continue()
  endif()
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E rm -f "${path}" ERROR_QUIET)
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    list(APPEND failed "${path}")
    string(APPEND kept "${entry}\n")
  else()
    message(STATUS "Removed ${path}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
file(WRITE "${installed}" "${kept}")

if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (run as the user who installed, e.g. as root):\n  ${failed}")
endif()
message(STATUS "Removed ${removed} installed files and links; directories are kept")
