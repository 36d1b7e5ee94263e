# The reading of standard messages (src/stdmsg): header fields, address
# lists, and the configuration files; shared by kxsendmail, kxoutbox import
# and the fuzz targets.
#
# An address list is split and bounded by kxaddrlist, everywhere; each of
# its pieces is read by GMime where GMime is found, and elsewhere (MinGW)
# by the suite's own reader, kxaddrown, which every build has so that the
# differential test and fuzz target can hold it to GMime's reading.
add_library(kxaddrown STATIC src/stdmsg/addrpiece_own.cc)
target_include_directories(kxaddrown PUBLIC ${PROJECT_SOURCE_DIR}/src)
add_library(kxaddrlist STATIC src/stdmsg/addrlist.cc)
target_link_libraries(kxaddrlist PUBLIC kxaddrown)
if(KXPOST_HAVE_GMIME)
  target_sources(kxaddrlist PRIVATE src/stdmsg/addrpiece_gmime.cc)
  target_link_libraries(kxaddrlist PRIVATE PkgConfig::GMIME)
  target_compile_definitions(kxaddrlist PRIVATE KXPOST_GMIME_ADDRESSES)
endif()

# The rest of the reader, with the configuration, is built wherever GMime
# is found, whichever programs are.
if(NOT KXPOST_HAVE_GMIME)
  return()
endif()
add_library(kxstdmessage STATIC
  src/stdmsg/config.cc
  src/stdmsg/msgstream.cc
  src/stdmsg/stdmessage.cc
)
target_link_libraries(kxstdmessage PUBLIC kxcore kxaddrlist)
