# Takes away what `cmake --install` put in place from a build tree: every
# file and symbolic link named in its install_manifest.txt, and in the
# install_manifest_<package>.txt that `cmake --install --component` writes
# (the kxpost-mta links). A link is removed even when what it points to is
# already gone, as it is once the program before it in the list was removed.
# Directories stay: bin/ and share/man/ under a prefix hold other programs'
# files too, and no manifest says which directories an install made.
# The manifests leave out DESTDIR, so a staged install is undone with the
# same DESTDIR in the environment, and never reaches the real prefix.
#
#   cmake -D KXPOST_BUILD_DIR=<build tree> -P cmake/uninstall.cmake
#
# The build's uninstall target runs this and depends on nothing, so that it
# works on a tree whose sources have moved on, and never builds first.
# What cannot be removed (not root, for /usr/local) is named, the rest is
# still removed, and the run fails.
cmake_minimum_required(VERSION 3.25)

if(NOT KXPOST_BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -D KXPOST_BUILD_DIR=<build tree> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
file(GLOB manifests "${KXPOST_BUILD_DIR}/install_manifest.txt" "${KXPOST_BUILD_DIR}/install_manifest_*.txt")
if(NOT manifests)
  message(FATAL_ERROR "No install_manifest.txt in ${KXPOST_BUILD_DIR}: nothing was installed from this build tree")
endif()

set(removed 0)
set(failed)
foreach(manifest IN LISTS manifests)
  file(STRINGS "${manifest}" paths)
  foreach(path IN LISTS paths)
    set(path "$ENV{DESTDIR}${path}")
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
    else()
      message(STATUS "Removed ${path}")
      math(EXPR removed "${removed} + 1")
    endif()
  endforeach()
endforeach()

if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (run as the user who installed, e.g. with sudo):\n  ${failed}")
endif()
message(STATUS "Removed ${removed} installed files and links; directories are kept")
