# GMime 3 (libgmime-3.0-dev), for reading addresses and encoded words: the
# standard-message reader (src/stdmsg) and the listing's decoding of encoded
# words use it. kxpost and kxcore never link it, since loading the library
# costs more than filing a small message. Sets KXPOST_HAVE_GMIME where a
# GMime that links in this build is found (none for MinGW, nor for the
# 32-bit build).
set(KXPOST_HAVE_GMIME OFF)
if(NOT WIN32)
  kxpost_require_debian(pkg-config libgmime-3.0-dev)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(GMIME QUIET IMPORTED_TARGET gmime-3.0)
  endif()
  if(GMIME_FOUND)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_LIBRARIES PkgConfig::GMIME)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("#include <gmime/gmime.h>\nint main() { g_mime_init(); return 0; }" KXPOST_GMIME_LINKS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    unset(CMAKE_REQUIRED_QUIET)
    set(KXPOST_HAVE_GMIME ${KXPOST_GMIME_LINKS})
  endif()
endif()
