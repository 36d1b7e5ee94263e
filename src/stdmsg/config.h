// Where kxsendmail files, and on whose behalf, when its callers (cron, mail
// programs, scripts) name no account: each setting comes from the first of
// these sources that sets it:
//   1. the command line's --account;
//   2. the environment: KXPOST_ACCOUNT, and KXPOST_FROM ("Name <address>");
//   3. the user's file: $XDG_CONFIG_HOME/kxpost/config when XDG_CONFIG_HOME
//      is an absolute path, else ~/.config/kxpost/config;
//   4. the system's file, /etc/kxpost.conf.
// A file holds "key = value" lines, "#" comment lines and blank lines; the
// keys are account, from, adminaddr and domain. A file that is missing is
// skipped; one that cannot be read, or that holds an unknown key or a line
// of another shape, is an error naming the file and the line.
#ifndef KXPOST_STDMSG_CONFIG_H_
#define KXPOST_STDMSG_CONFIG_H_

#include <string>
#include <string_view>
#include <vector>

#include "status.h"

struct settings {
  // Each is empty while no source sets it.
  std::string account;    // the account folder; "~/" at its start is the home folder
  std::string from;       // the default sender, "Name <address>" as written
  std::string adminaddr;  // what unqualified recipients are replaced by
  std::string domain;     // else, what they are qualified with
};

// What the sources hold, read by the caller (main reads the process's own),
// so that tests can name their own.
struct configsources {
  std::string accountoption;  // --account
  std::string envaccount;     // KXPOST_ACCOUNT
  std::string envfrom;        // KXPOST_FROM
  std::string home;           // for "~/"
  std::vector<std::string> files;
};

// The files to read, in order: the user's (when a home or an absolute
// XDG_CONFIG_HOME gives one), then the system's.
std::vector<std::string> configfiles(std::string_view xdgconfighome, std::string_view home);

// Sets, from one file's text, the settings still unset. Fails naming path
// and the line: "PATH:LINE: reason".
status parseconfig(std::string_view text, const std::string& path, settings* s);

// Takes every source in turn. Fails when a file cannot be read or is bad,
// or when no source gives an account (the line then names the places
// looked at).
status configure(const configsources& sources, settings* s);

// The sender when neither the message nor the configuration names one: the
// login name at the host name, and the full name from the password
// database (its first comma-separated field, "&" standing for the login
// name with a capital).
struct loginsender {
  std::string name;
  std::string addr;
};
loginsender whoami();

#endif  // KXPOST_STDMSG_CONFIG_H_
