// The seam of the system this build is for (see env/systemenv.h).
#ifndef KXPOST_ENV_WINDOWS_SYSTEMENV_H_
#define KXPOST_ENV_WINDOWS_SYSTEMENV_H_

#include <string>

#include "env/windows/env_windows.h"

namespace kx {

using systemenv = windowsenv;

// Where --help sends its reader for the whole story: the ZIP has no manual
// pages, and its README covers every program in it.
inline std::string wholestory(const char* program) {
  (void)program;
  return "README-windows.txt";
}

}  // namespace kx

#endif  // KXPOST_ENV_WINDOWS_SYSTEMENV_H_
