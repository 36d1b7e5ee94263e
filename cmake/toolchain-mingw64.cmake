# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the "windows"
# preset). The -posix compilers are the ones whose libstdc++ has std::thread
# and std::mutex (through winpthreads); the -win32 ones lack them.
#
# The compiler must exist before project() looks at it, so with
# KXPOST_INSTALL_DEPS on (the preset sets it) its package is installed here,
# by cmake/debian.cmake's mechanism, not later with the other packages.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KXPOST_MINGW_TRIPLET x86_64-w64-mingw32)
set(KXPOST_MINGW_PACKAGE g++-mingw-w64-x86-64-posix)

# CMake reads this file again for each of its test projects; those must
# neither install nor complain, the outer configure has done both.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)

find_program(KXPOST_MINGW_CXX ${KXPOST_MINGW_TRIPLET}-g++-posix)
if(NOT KXPOST_MINGW_CXX AND NOT in_try_compile)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
  kxpost_require_debian(${KXPOST_MINGW_PACKAGE})
  # A failed search is not cached as found: this looks again.
  find_program(KXPOST_MINGW_CXX ${KXPOST_MINGW_TRIPLET}-g++-posix)
  if(NOT KXPOST_MINGW_CXX)
    message(FATAL_ERROR "No ${KXPOST_MINGW_TRIPLET}-g++-posix: install ${KXPOST_MINGW_PACKAGE}, "
                        "or configure with the \"windows\" preset as root, which installs it")
  endif()
endif()
get_filename_component(bindir "${KXPOST_MINGW_CXX}" DIRECTORY)
set(CMAKE_C_COMPILER ${bindir}/${KXPOST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${bindir}/${KXPOST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${bindir}/${KXPOST_MINGW_TRIPLET}-windres)
unset(bindir)
unset(in_try_compile)

# Headers and libraries come from the MinGW-w64 tree only; programs that run
# during the build (wine, bash) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KXPOST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, and winpthread, which the -posix
# libstdc++ needs) is linked into every program: a user copies one .exe and
# it runs, with no DLL from the compiler beside it. -static affects only
# these; Windows' own DLLs (kernel32 and the like) have no static form and
# stay imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
