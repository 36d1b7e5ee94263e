# kxsendmail, the sendmail interface, and kxstdmessage, its reading of
# standard messages. The reader parses address lists with GMime 3
# (libgmime-3.0-dev), which only it links: kxpost and kxcore never do, since
# loading the library costs more than filing a small message. Without a
# GMime that links in this build (none installed, or none for the target:
# the 32-bit build), everything else is built and both are skipped. The
# fuzz build has the reader without the program: its address target runs
# the reader on hostile text.
option(KXPOST_SENDMAIL "Build kxsendmail (needs GMime 3)" ON)
set(KXPOST_HAVE_GMIME OFF)
if(KXPOST_SENDMAIL OR KXPOST_FUZZ)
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
  if(NOT KXPOST_HAVE_GMIME AND KXPOST_SENDMAIL)
    kxpost_left_out(kxsendmail PACKAGES pkg-config libgmime-3.0-dev)
  endif()
else()
  kxpost_left_out(kxsendmail OPTION KXPOST_SENDMAIL)
endif()
if(NOT KXPOST_HAVE_GMIME)
  return()
endif()

# The reading of standard messages, shared with the front ends to come.
add_library(kxstdmessage STATIC
  src/stdmsg/addrlist.cc
  src/stdmsg/config.cc
  src/stdmsg/msgstream.cc
  src/stdmsg/stdmessage.cc
)
target_include_directories(kxstdmessage PUBLIC src/stdmsg)
target_link_libraries(kxstdmessage PUBLIC kxcore PRIVATE PkgConfig::GMIME)

# The decoding of encoded words in the queue's listing, for -bp here and for
# kxoutbox list, which takes it from here where kxsendmail is built.
add_library(kxwords STATIC src/core/words_gmime.cc)
target_include_directories(kxwords PUBLIC src/core)
target_link_libraries(kxwords PRIVATE PkgConfig::GMIME)
target_compile_definitions(kxwords INTERFACE KXOUTBOX_DECODES)

if(NOT KXPOST_SENDMAIL)
  return()
endif()
add_executable(kxsendmail src/sendmail/main.cc)
target_link_libraries(kxsendmail PRIVATE kxstdmessage kxwords)
target_compile_definitions(kxsendmail PRIVATE KXPOST_VERSION="${PROJECT_VERSION}")
