// The seam of the system this build is for: each platform's folder has its
// own systemenv.h, and the build puts only that folder on the include path.
#ifndef KXPOST_ENV_POSIX_SYSTEMENV_H_
#define KXPOST_ENV_POSIX_SYSTEMENV_H_

#include "env_posix.h"

using systemenv = posixenv;

#endif  // KXPOST_ENV_POSIX_SYSTEMENV_H_
