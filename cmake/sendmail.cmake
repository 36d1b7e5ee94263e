# kxsendmail (src/sendmail), the sendmail interface, over the standard-
# message reader. Without GMime everything else is built and kxsendmail is
# left out.
option(KXPOST_SENDMAIL "Build kxsendmail (needs GMime 3)" ON)
if(NOT KXPOST_SENDMAIL)
  kxpost_left_out(kxsendmail OPTION KXPOST_SENDMAIL)
  return()
endif()
if(NOT TARGET kxstdmessage)
  kxpost_left_out(kxsendmail PACKAGES pkg-config libgmime-3.0-dev)
  return()
endif()
add_executable(kxsendmail src/sendmail/main.cc)
target_link_libraries(kxsendmail PRIVATE kxstdmessage kxwords)
target_compile_definitions(kxsendmail PRIVATE KXPOST_VERSION="${PROJECT_VERSION}")
