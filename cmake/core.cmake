# The libraries every build of the suite has, whatever the system: the core
# and kxpost's own reading of its input. Each build defines kxenv, the
# seam's side for its system, first.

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
  src/core/textline.cc
  src/core/textmode.cc
  src/core/width.cc
)
target_include_directories(kxcore PUBLIC src/core)
target_link_libraries(kxcore PUBLIC kxenv)

# kxpost's own reading of its input: the header block ended by "X-mailer:".
add_library(kxpostinput STATIC src/kxpost/header.cc)
target_include_directories(kxpostinput PUBLIC src/kxpost)
target_link_libraries(kxpostinput PUBLIC kxcore)
