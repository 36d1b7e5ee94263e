# kxoutbox, which lists, checks and cleans an outbox. It writes JSON through
# nlohmann-json (nlohmann-json3-dev), which only it uses. The library is
# header-only, so every ABI this project builds for can use it; where it is
# not installed, everything else is built and kxoutbox is skipped.
kxpost_require_debian(nlohmann-json3-dev)
# A build that provides the target itself (windows.cmake, whose compiler
# must not see the build machine's /usr/include) has it already.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 QUIET)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  kxpost_left_out(kxoutbox PACKAGES nlohmann-json3-dev)
  return()
endif()

# The subcommands, one file each, so that the tests reach them too.
add_library(kxoutboxcore STATIC
  src/kxoutbox/check.cc
  src/kxoutbox/clean.cc
  src/kxoutbox/command.cc
  src/kxoutbox/list.cc
  src/kxoutbox/mbox.cc
  src/kxoutbox/remove.cc
  src/kxoutbox/show.cc
)
target_link_libraries(kxoutboxcore PUBLIC kxcore nlohmann_json::nlohmann_json)

target_link_libraries(kxoutboxcore PUBLIC kxwords)

add_executable(kxoutbox src/kxoutbox/main.cc)
target_link_libraries(kxoutbox PRIVATE kxoutboxcore)
# import reads standard messages as kxsendmail does, with its modules (and
# GMime): it comes where the reader is built.
if(TARGET kxstdmessage)
  add_library(kxoutboximport STATIC src/kxoutbox/import.cc src/kxoutbox/importer.cc)
  target_link_libraries(kxoutboximport PUBLIC kxoutboxcore kxstdmessage)
  target_link_libraries(kxoutbox PRIVATE kxoutboximport)
  target_compile_definitions(kxoutbox PRIVATE KXOUTBOX_IMPORT)
else()
  kxpost_left_out("kxoutbox import" PACKAGES pkg-config libgmime-3.0-dev)
endif()
target_compile_definitions(kxoutbox PRIVATE KXPOST_VERSION="${PROJECT_VERSION}")
kxpost_link_runtime(kxoutbox)
