// "~/" at the start of an account path, and the folder the user's
// configuration lives in: the running user's home folder, wherever the
// path comes from (a command line, the environment, a configuration file
// read by root for cron).
#ifndef KXPOST_CORE_HOME_H_
#define KXPOST_CORE_HOME_H_

#include <string>

#include "core/status.h"
#include "env/env.h"

namespace kx {

// $HOME when it is a directory the running user owns (root: one root
// owns), else the home folder of the real user's password entry, as ssh
// does: a cron daemon started from root's shell runs users' jobs with
// HOME=/root, where they may read nothing. Passing $HOME over is said on
// standard error and in the system's log, each line starting with self.
// $HOME as it is when the password entry names no folder; empty when
// neither says.
std::string homefolder(env& system, const char* self);

// path with a leading "~/" standing for home. Fails when it has one and
// home is empty: a path that named some other folder would file elsewhere.
status expandhome(const std::string& path, const std::string& home, std::string* out);

}  // namespace kx

#endif  // KXPOST_CORE_HOME_H_
