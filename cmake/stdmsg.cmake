# The reading of standard messages (src/stdmsg): header fields, address
# lists through GMime, and the configuration files; shared by kxsendmail,
# kxoutbox import and the fuzz targets. Built wherever GMime is found,
# whichever programs are.
if(NOT KXPOST_HAVE_GMIME)
  return()
endif()
add_library(kxstdmessage STATIC
  src/stdmsg/addrlist.cc
  src/stdmsg/config.cc
  src/stdmsg/msgstream.cc
  src/stdmsg/stdmessage.cc
)
target_link_libraries(kxstdmessage PUBLIC kxcore PRIVATE PkgConfig::GMIME)
