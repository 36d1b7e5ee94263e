// "~/" at the start of an account path: the running user's home folder,
// wherever the path comes from (a command line, the environment, a
// configuration file read by root for cron).
#ifndef KXPOST_CORE_HOME_H_
#define KXPOST_CORE_HOME_H_

#include <string>

#include "env.h"
#include "status.h"

// $HOME, else the home folder of the password entry of the real user;
// empty when neither says.
std::string homefolder(env& system);

// path with a leading "~/" standing for home. Fails when it has one and
// home is empty: a path that named some other folder would file elsewhere.
status expandhome(const std::string& path, const std::string& home, std::string* out);

#endif  // KXPOST_CORE_HOME_H_
