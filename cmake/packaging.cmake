# The install rules and Debian packages, as functions, so that shipping one
# more program, manual page or package is one line in cmake/install.cmake:
#
#   kxpost_package(<name> SUMMARY <line> DESCRIPTION <line>...
#                  [ARCHITECTURE all]
#                  [DEPENDS|PROVIDES|CONFLICTS|REPLACES <relation>...]
#                  [OVERRIDES <reason> <tag>...])
#       A Debian package (one CPack component), with its copyright file and
#       changelog. <relation>s are joined with ", " into the control field.
#       ARCHITECTURE all is for a package without programs, e.g. only links.
#       [OVERRIDES <reason> <tag and context>...]: lintian overrides, each
#       with the reason the package does what the tag finds.
#   kxpost_install_program(<target> [PACKAGE <name>] [DESTINATION <dir>])
#       A program, into bin/ unless told otherwise; stripped by
#       `cmake --install --strip` and in the package.
#   kxpost_install_man(<source page> [PACKAGE <name>])
#       A manual page, gzipped (gzip -9n) at build time, into man/manN/.
#   kxpost_install_link(<link> <points to> [PACKAGE <name>] [PACKAGEONLY])
#       A symbolic link, e.g. sbin/sendmail pointing to ../bin/<program>, or
#       share/man/man8/sendmail.8.gz pointing to <program>.8.gz. PACKAGEONLY
#       keeps it out of a plain `cmake --install`.
#
# PACKAGE defaults to kxpost. `cmake --install` installs programs, manual pages and links; the copyright
# file and changelog go into the packages only. `cpack -G DEB` in the build
# directory writes one <name>_<version>-<revision>_<arch>.deb per package.

include(GNUInstallDirs)

find_program(KXPOST_GZIP gzip REQUIRED)
mark_as_advanced(KXPOST_GZIP)

# kxpost_gzip(<source> <output>): <output> is <source> compressed at build
# time the way Debian wants it: best compression, and no name or time stamp
# in the header, so that the same source gives the same bytes.
function(kxpost_gzip source output)
  string(REGEX REPLACE "\\.gz$" "" plain "${output}")
  get_filename_component(dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${plain}"
    COMMAND ${KXPOST_GZIP} -9nf "${plain}"
    DEPENDS "${source}"
    VERBATIM)
  file(RELATIVE_PATH name "${CMAKE_BINARY_DIR}" "${output}")
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# Sets VAR to kxpost, the package of the program itself, when it is empty.
macro(kxpost_default_package var)
  if(NOT ${var})
    set(${var} ${PROJECT_NAME})
  endif()
endmacro()

function(kxpost_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;DESTINATION" "")
  kxpost_default_package(arg_PACKAGE)
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${arg_DESTINATION} COMPONENT ${arg_PACKAGE})
  # strip leaves the compiler's .comment and the .note section, which only
  # say how the program was built; Debian's own packages drop both.
  if(IS_ABSOLUTE "${arg_DESTINATION}")
    set(path "\$ENV{DESTDIR}${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(path "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  endif()
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"${path}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${arg_PACKAGE})
  endif()
endfunction()

function(kxpost_install_man page)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE" "")
  kxpost_default_package(arg_PACKAGE)
  get_filename_component(source "${page}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  get_filename_component(name "${page}" NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  set(output "${CMAKE_BINARY_DIR}/man/${name}.gz")
  kxpost_gzip("${source}" "${output}")
  install(FILES "${output}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_PACKAGE})
endfunction()

function(kxpost_install_link link pointsto)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PACKAGEONLY" "PACKAGE" "")
  kxpost_default_package(arg_PACKAGE)
  # A link made in the build tree and installed as it is: install() copies a
  # link as a link.
  get_filename_component(dir "${link}" DIRECTORY)
  get_filename_component(name "${link}" NAME)
  string(MAKE_C_IDENTIFIER "${link}" key)
  set(made "${CMAKE_BINARY_DIR}/links/${key}/${name}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/links/${key}")
  file(CREATE_LINK "${pointsto}" "${made}" SYMBOLIC)
  set(only)
  if(arg_PACKAGEONLY)
    set(only EXCLUDE_FROM_ALL)
  endif()
  install(FILES "${made}" DESTINATION "${dir}" COMPONENT ${arg_PACKAGE} ${only})
endfunction()

# The copyright file in Debian's machine-readable format, made from LICENSE:
# its first line is the copyright notice, the rest the license text.
set(KXPOST_COPYRIGHT "${CMAKE_BINARY_DIR}/packaging/copyright")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/LICENSE")
file(READ "${CMAKE_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "^Copyright \\(c\\) ([^\n]+)\n\n(.+)\n$")
  message(FATAL_ERROR "LICENSE must be a copyright line, an empty line, then the license text")
endif()
set(notice "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text " ${text}")
file(CONFIGURE OUTPUT "${KXPOST_COPYRIGHT}" @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @notice@
License: ISC
@text@
")
unset(license)
unset(notice)
unset(text)

# The changelog kept in packaging/changelog, in Debian's format. Its latest
# entry gives the package version, which must be this project's version with
# a Debian revision: 1.2.0-1 for project version 1.2.0. Each release adds an
# entry and raises the project version with it.
set(KXPOST_CHANGELOG "${CMAKE_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KXPOST_CHANGELOG}")
file(STRINGS "${KXPOST_CHANGELOG}" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^[a-z0-9.+-]+ \\(([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: no version with a Debian revision in its first line: ${latest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's latest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: "
                      "add an entry for this version")
endif()
set(KXPOST_DEBIAN_REVISION "${CMAKE_MATCH_2}")
# lintian takes a package whose changelog has a single entry for the first
# upload to Debian, which should close the bug that asked for the package.
# These packages are not uploaded to Debian and there is no such bug; each
# then ships a lintian override saying so.
file(STRINGS "${KXPOST_CHANGELOG}" entries REGEX "^[a-z0-9]")
list(LENGTH entries count)
set(KXPOST_FIRST_UPLOAD OFF)
if(count EQUAL 1 AND KXPOST_DEBIAN_REVISION STREQUAL "1")
  set(KXPOST_FIRST_UPLOAD ON)
endif()
unset(entries)
unset(count)
set(KXPOST_CHANGELOG_GZ "${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz")
kxpost_gzip("${KXPOST_CHANGELOG}" "${KXPOST_CHANGELOG_GZ}")
unset(latest)

function(kxpost_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUMMARY;ARCHITECTURE"
                        "DESCRIPTION;DEPENDS;PROVIDES;CONFLICTS;REPLACES;OVERRIDES")
  set_property(GLOBAL APPEND PROPERTY KXPOST_PACKAGES ${name})
  set_property(GLOBAL PROPERTY KXPOST_PACKAGE_${name}_ARCHITECTURE "${arg_ARCHITECTURE}")
  string(JOIN "\n" description "${arg_SUMMARY}" ${arg_DESCRIPTION})
  set_property(GLOBAL PROPERTY KXPOST_PACKAGE_${name}_DESCRIPTION "${description}")
  foreach(field DEPENDS PROVIDES CONFLICTS REPLACES)
    list(JOIN arg_${field} ", " value)
    set_property(GLOBAL PROPERTY KXPOST_PACKAGE_${name}_${field} "${value}")
  endforeach()
  # Debian wants both in every package, not only in the one that holds the
  # program. They stay out of a plain `cmake --install`.
  install(FILES "${KXPOST_COPYRIGHT}" "${KXPOST_CHANGELOG_GZ}"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
          COMPONENT ${name} EXCLUDE_FROM_ALL)
  # OVERRIDES: pairs of a reason and a lintian tag with its context, for
  # what a package must do all the same.
  set(lines)
  if(KXPOST_FIRST_UPLOAD)
    list(APPEND lines "Not uploaded to Debian: there is no bug asking for the package to close."
                      "initial-upload-closes-no-bugs")
  endif()
  list(APPEND lines ${arg_OVERRIDES})
  if(lines)
    set(overrides "${CMAKE_BINARY_DIR}/packaging/lintian/${name}")
    set(text "")
    while(lines)
      list(POP_FRONT lines reason tag)
      string(APPEND text "# ${reason}\n${name}: ${tag}\n")
    endwhile()
    file(WRITE "${overrides}" "${text}")
    install(FILES "${overrides}" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            COMPONENT ${name} EXCLUDE_FROM_ALL)
  endif()
endfunction()

# Only the top-level project gets packaging; a parent project that adds this
# one as a subdirectory keeps its own CPack settings.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# `cmake --build <dir> --target uninstall` undoes `cmake --install` from
# that tree. No DEPENDS: removing installed files must not wait for, or
# fail with, a build of changed sources.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D KXPOST_BUILD_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  USES_TERMINAL
  VERBATIM)

# CPack reads its settings when it is included: that waits until the end of
# the top-level CMakeLists.txt, so that a package declared anywhere counts.
macro(kxpost_configure_cpack)
  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VENDOR "The kxpost authors")
  set(CPACK_PACKAGE_CONTACT "kxpost maintainers <maintainers@users.noreply.example>")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # Every package's summary is the first line of its own description; see
  # cmake/cpackproject.cmake.
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/cpackproject.cmake")
  set(CPACK_STRIP_FILES ON)

  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${KXPOST_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Let dpkg-shlibdeps work out the library versions from the programs;
  # without it (dpkg-dev not installed), name by hand what it finds for a
  # Debian 12 build, the C++ runtime being linked in.
  find_program(KXPOST_DPKG_SHLIBDEPS dpkg-shlibdeps)
  mark_as_advanced(KXPOST_DPKG_SHLIBDEPS)
  if(KXPOST_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  endif()

  get_property(CPACK_COMPONENTS_ALL GLOBAL PROPERTY KXPOST_PACKAGES)
  foreach(kxpost_name IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${kxpost_name} kxpost_upper)
    set(CPACK_DEBIAN_${kxpost_upper}_PACKAGE_NAME ${kxpost_name})
    set(CPACK_DEBIAN_${kxpost_upper}_FILE_NAME DEB-DEFAULT)
    get_property(CPACK_DEBIAN_${kxpost_upper}_DESCRIPTION GLOBAL PROPERTY KXPOST_PACKAGE_${kxpost_name}_DESCRIPTION)
    foreach(kxpost_field ARCHITECTURE DEPENDS PROVIDES CONFLICTS REPLACES)
      get_property(kxpost_value GLOBAL PROPERTY KXPOST_PACKAGE_${kxpost_name}_${kxpost_field})
      if(kxpost_value)
        set(CPACK_DEBIAN_${kxpost_upper}_PACKAGE_${kxpost_field} "${kxpost_value}")
      endif()
    endforeach()
    # Built from the same source as the kxpost package.
    if(NOT kxpost_name STREQUAL PROJECT_NAME)
      set(CPACK_DEBIAN_${kxpost_upper}_PACKAGE_SOURCE ${PROJECT_NAME})
    endif()
  endforeach()
  include(CPack)
endmacro()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kxpost_configure_cpack)
