# The Windows build: cross-compiled with MinGW-w64 (toolchain-mingw64.cmake,
# the "windows" preset) and tested under Wine. The top CMakeLists.txt
# includes this file in place of the Linux build.
#
# It builds the seam's Windows side, the core over it, kxpost.exe, and
# kxoutbox.exe without import: kxsendmail and import read standard
# messages with GMime, which has no build for this compiler.

include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)

add_compile_options(-Wall -Wextra -Wpedantic)
if(KXPOST_WERROR)
  add_compile_options(-Werror)
endif()
# Windows' headers: the W functions by default, no min and max macros (they
# break std::min), and not the rarely used parts. Windows 8 and later:
# GetSystemTimePreciseAsFileTime.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0602)

# The toolchain links the compiler's runtime into every program already.
function(kxpost_link_runtime target)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/env.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/core.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kxpost.cmake)
# The address lists with the own reader of a mailbox (no GMime here).
include(${CMAKE_CURRENT_LIST_DIR}/stdmsg.cmake)

# nlohmann-json is headers only, but its CMake package names /usr/include,
# where the build machine's C library would shadow MinGW-w64's. The
# compiler sees its folder alone, through a link in the build tree.
kxpost_require_debian(nlohmann-json3-dev)
if(EXISTS /usr/include/nlohmann/json.hpp)
  set(jsoninclude ${CMAKE_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${jsoninclude})
  file(CREATE_LINK /usr/include/nlohmann ${jsoninclude}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${jsoninclude})
  unset(jsoninclude)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/kxoutbox.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/net.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/smtpd.cmake)

# Tests run under Wine (wine64, about 900 MB installed, hence only for this
# preset), each program through the wrapper that CMake puts in front of every
# test command naming a target of this build. Without Wine the wrapper is
# still made, and every test fails saying what to install: a Windows build
# whose tests cannot run is not a build whose tests passed.
set(KXPOST_HAVE_GTEST OFF)
if(KXPOST_TESTS)
  # g++: the host test files the same input with a Linux kxpost of these
  # sources, which the build makes (tests/windows/CMakeLists.txt).
  kxpost_require_debian(wine64 googletest g++)
  # Debian's wine64 puts its programs in /usr/lib/wine; the wine package
  # would add /usr/bin/wine, which is not needed.
  find_program(KXPOST_WINE NAMES wine64 wine PATHS /usr/lib/wine)
  find_program(KXPOST_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
  mark_as_advanced(KXPOST_WINE KXPOST_WINESERVER)
  if(NOT KXPOST_WINE OR NOT KXPOST_WINESERVER)
    message(WARNING "Wine (wine64) not found: the Windows tests will fail until it is installed")
  endif()
  set(KXPOST_WINEPREFIX "${CMAKE_BINARY_DIR}/wine/prefix")
  set(KXPOST_WINE_RUN "${CMAKE_BINARY_DIR}/wine/run")
  configure_file(${CMAKE_SOURCE_DIR}/tests/windows/wine.sh.in ${KXPOST_WINE_RUN} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KXPOST_WINE_RUN})

  # GoogleTest is built for the cross compiler from Debian's sources, as the
  # m32 preset builds it.
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(KXPOST_HAVE_GTEST ON)
  else()
    message(STATUS "Building for Windows without tests: no GoogleTest sources (googletest)")
  endif()
endif()

if(KXPOST_HAVE_GTEST)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/windowspackage.cmake)
