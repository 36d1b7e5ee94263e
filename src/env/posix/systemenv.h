// The seam of the system this build is for (see env/systemenv.h).
#ifndef KXPOST_ENV_POSIX_SYSTEMENV_H_
#define KXPOST_ENV_POSIX_SYSTEMENV_H_

#include <string>

#include "env/posix/env_posix.h"

namespace kx {

using systemenv = posixenv;

// Where --help sends its reader for the whole story: the program's manual
// page.
inline std::string wholestory(const char* program) { return std::string("man ") + program; }

}  // namespace kx

#endif  // KXPOST_ENV_POSIX_SYSTEMENV_H_
