// The seam of the system this build is for, and where --help sends its
// reader: each platform's folder has a systemenv.h of its own.
#ifndef KXPOST_ENV_SYSTEMENV_H_
#define KXPOST_ENV_SYSTEMENV_H_

#if defined(_WIN32)
#include "env/windows/systemenv.h"
#else
#include "env/posix/systemenv.h"
#endif

#endif  // KXPOST_ENV_SYSTEMENV_H_
