# kxsmtpd's protocol engine: SMTP with no I/O, bytes in, replies and filing
# actions out. It needs nothing but the standard library, so every build
# has it (the fuzz preset, MinGW) whatever else it leaves out.
add_library(kxsmtpengine STATIC src/smtpd/dotreader.cc src/smtpd/session.cc)
target_include_directories(kxsmtpengine PUBLIC ${PROJECT_SOURCE_DIR}/src)
