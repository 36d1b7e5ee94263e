# The core every front end files through: the formats of the outbox's files
# and the filing protocol. Front ends live in folders of their own and see
# the core's headers and the seam's, never each other's.
add_library(kxcore STATIC
  src/core/bag.cc
  src/core/file.cc
  src/core/filing.cc
  src/core/home.cc
  src/core/ini.cc
  src/core/message.cc
  src/core/outboxdir.cc
  src/core/outboxfiles.cc
  src/core/queue.cc
  src/core/rewrite.cc
  src/core/shown.cc
  src/core/status.cc
  src/core/stop.cc
  src/core/textline.cc
  src/core/textmode.cc
  src/core/width.cc
)
# A server sets its stop (core/stop.h) from another thread.
find_package(Threads REQUIRED)
target_link_libraries(kxcore PUBLIC kxenv Threads::Threads)

# The decoding of encoded words for the queue's listing (kxoutbox list,
# kxsendmail -bp): with GMime where it is found; elsewhere words_raw.cc
# shows them as they stand, and KXOUTBOX_DECODES tells the tests which to
# expect.
if(KXPOST_HAVE_GMIME)
  add_library(kxwords STATIC src/core/words_gmime.cc)
  target_link_libraries(kxwords PUBLIC kxenv PRIVATE PkgConfig::GMIME)
  target_compile_definitions(kxwords INTERFACE KXOUTBOX_DECODES)
else()
  add_library(kxwords STATIC src/core/words_raw.cc)
  target_link_libraries(kxwords PUBLIC kxenv)
  if(WIN32)
    kxpost_left_out("the decoding of encoded words in the queue's listing" BECAUSE "GMime has no build for MinGW")
  else()
    kxpost_left_out("the decoding of encoded words in the queue's listing" PACKAGES pkg-config libgmime-3.0-dev)
  endif()
endif()
