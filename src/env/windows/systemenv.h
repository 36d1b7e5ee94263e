// The seam of the system this build is for: each platform's folder has its
// own systemenv.h, and the build puts only that folder on the include path.
#ifndef KXPOST_ENV_WINDOWS_SYSTEMENV_H_
#define KXPOST_ENV_WINDOWS_SYSTEMENV_H_

#include <string>

#include "env_windows.h"

using systemenv = windowsenv;

// Where --help sends its reader for the whole story: the ZIP has no manual
// pages, and its README covers every program in it.
inline std::string wholestory(const char* program) {
  (void)program;
  return "README-windows.txt";
}

#endif  // KXPOST_ENV_WINDOWS_SYSTEMENV_H_
