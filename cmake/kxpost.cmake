# kxpost (src/kxpost): its own reading of its input, the header block ended
# by "X-mailer:", and the program.
add_library(kxpostinput STATIC src/kxpost/header.cc)
target_link_libraries(kxpostinput PUBLIC kxcore)

add_executable(kxpost src/kxpost/main.cc)
target_link_libraries(kxpost PRIVATE kxpostinput)
target_compile_definitions(kxpost PRIVATE KXPOST_VERSION="${PROJECT_VERSION}")
kxpost_link_runtime(kxpost)
