# Debian packages the build can use but a fresh machine may lack.
#
#   kxpost_require_debian(<package>...)
#
# With KXPOST_INSTALL_DEPS on (the "dev" configure preset, which the demo and
# test workflows use), each listed package that is not installed is installed
# with apt-get when configuring as root, the way vcpkg's manifest mode fetches
# what a project names; as anyone else, the exact `sudo apt-get install` line
# is printed instead. With the option off (the "default" preset, which users
# install with) nothing is ever installed: the caller goes on without what is
# missing and records it with kxpost_left_out(), below.
#
# Call it before the find_package() that looks for what the package provides.

option(KXPOST_INSTALL_DEPS "Install missing Debian packages the build uses (apt-get, as root)" OFF)

find_program(KXPOST_DPKG_QUERY dpkg-query)
mark_as_advanced(KXPOST_DPKG_QUERY)

# Sets OUT to the packages of the list that dpkg does not have installed.
function(kxpost_missing_debian out)
  set(missing)
  foreach(package IN LISTS ARGN)
    execute_process(COMMAND ${KXPOST_DPKG_QUERY} -W -f=\${db:Status-Status} ${package}
                    OUTPUT_VARIABLE status ERROR_QUIET)
    if(NOT status STREQUAL "installed")
      list(APPEND missing ${package})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# Sets OUT to true when configuring as root.
function(kxpost_isroot out)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(uid STREQUAL "0")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to the command line that installs the packages, as the user who
# configures would type it.
function(kxpost_apt_line out)
  kxpost_isroot(root)
  list(JOIN ARGN " " packages)
  if(root)
    set(${out} "apt-get install ${packages}" PARENT_SCOPE)
  else()
    set(${out} "sudo apt-get install ${packages}" PARENT_SCOPE)
  endif()
endfunction()

# Runs apt-get with the given arguments, without questions; sets OUT to its
# exit status.
function(kxpost_apt out)
  list(JOIN ARGN " " args)
  message(STATUS "Running apt-get ${args}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive apt-get -q ${ARGN}
                  RESULT_VARIABLE status)
  set(${out} ${status} PARENT_SCOPE)
endfunction()

function(kxpost_require_debian)
  if(NOT KXPOST_INSTALL_DEPS OR NOT KXPOST_DPKG_QUERY)
    return()
  endif()
  kxpost_missing_debian(missing ${ARGN})
  if(NOT missing)
    return()
  endif()
  kxpost_isroot(root)
  if(NOT root)
    kxpost_apt_line(line ${missing})
    message(WARNING "KXPOST_INSTALL_DEPS: not root, so not installing what this build uses; run\n  ${line}\n"
                    "and configure again.")
    return()
  endif()
  # The package lists of a fresh machine may be missing or stale: fetch them
  # only when the install fails without them.
  kxpost_apt(status install -y --no-install-recommends ${missing})
  if(NOT status EQUAL 0)
    kxpost_apt(status update)
    kxpost_apt(status install -y --no-install-recommends ${missing})
  endif()
  if(NOT status EQUAL 0)
    message(WARNING "KXPOST_INSTALL_DEPS: apt-get could not install ${missing}; going on without")
  endif()
endfunction()

# What a configure leaves out, for the summary it ends with
# (cmake/summary.cmake): someone who installs from source must see at once
# which program is missing and which package brings it, not find out from a
# status line among dozens.
#
#   kxpost_left_out(<what> [OPTION <variable>] [PACKAGES <package>...]
#                   [BECAUSE <text>])
#
# OPTION names the option that is off, when that is why; PACKAGES are the
# Debian packages that bring <what> (those of them installed are left out of
# the apt-get line); BECAUSE says why when neither does.
function(kxpost_left_out what)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPTION;BECAUSE" "PACKAGES")
  set_property(GLOBAL APPEND PROPERTY KXPOST_LEFT_OUT "${what}")
  string(MAKE_C_IDENTIFIER "${what}" key)
  set_property(GLOBAL PROPERTY KXPOST_LEFT_OUT_${key}_OPTION "${arg_OPTION}")
  set_property(GLOBAL PROPERTY KXPOST_LEFT_OUT_${key}_PACKAGES "${arg_PACKAGES}")
  set_property(GLOBAL PROPERTY KXPOST_LEFT_OUT_${key}_BECAUSE "${arg_BECAUSE}")
endfunction()
