# The seam to the operating system (src/env): its interface, and the side
# for the system this build is for. The POSIX side uses calls only Linux has
# where they are found, with portable ways beside them; KXPOST_PORTABLE
# takes the portable ways everywhere, so that a build CI runs keeps them
# working. Every library of the suite sees src/ through this target, and
# names a header by its folder ("core/bag.h").
if(WIN32)
  add_library(kxenv STATIC src/env/windows/env_windows.cc src/env/windows/interrupts_windows.cc)
  # bcrypt: BCryptGenRandom; shell32: CommandLineToArgvW.
  target_link_libraries(kxenv PUBLIC bcrypt shell32)
else()
  option(KXPOST_PORTABLE "Use only the portable POSIX calls, not Linux's own" OFF)
  include(CheckSymbolExists)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  check_symbol_exists(sync_file_range fcntl.h KXPOST_HAVE_SYNC_FILE_RANGE)
  check_symbol_exists(signalfd sys/signalfd.h KXPOST_HAVE_SIGNALFD)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  add_library(kxenv STATIC src/env/posix/env_posix.cc src/env/posix/interrupts_posix.cc)
  foreach(feature KXPOST_HAVE_SYNC_FILE_RANGE KXPOST_HAVE_SIGNALFD KXPOST_PORTABLE)
    if(${feature})
      target_compile_definitions(kxenv PRIVATE ${feature})
    endif()
  endforeach()
endif()
target_include_directories(kxenv PUBLIC ${PROJECT_SOURCE_DIR}/src)
