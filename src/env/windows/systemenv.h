// The seam of the system this build is for: each platform's folder has its
// own systemenv.h, and the build puts only that folder on the include path.
#ifndef KXPOST_ENV_WINDOWS_SYSTEMENV_H_
#define KXPOST_ENV_WINDOWS_SYSTEMENV_H_

#include "env_windows.h"

using systemenv = windowsenv;

#endif  // KXPOST_ENV_WINDOWS_SYSTEMENV_H_
