// Where kxsendmail files, and on whose behalf, when its callers (cron, mail
// programs, scripts) name no account: each setting comes from the first of
// these sources that sets it:
//   1. the command line's --account;
//   2. the environment: KXPOST_ACCOUNT, and KXPOST_FROM ("Name <address>");
//   3. the user's file: $XDG_CONFIG_HOME/kxpost/config when XDG_CONFIG_HOME
//      is an absolute path, else ~/.config/kxpost/config;
//   4. the system's file, /etc/kxpost.conf.
// A file holds "key = value" lines, comments and blank lines; the keys are
// account, from, adminaddr and domain. A "#" starts a comment at the start
// of a line or after a blank, outside double quotes, so that the comments
// people write beside a value are no part of it. A value wholly in double
// quotes loses them, except from's: a mailbox's quotes belong to its
// display name.
//
// Run as root for cron, the files decide where root writes and to whom
// mail goes, so a file is read only when it is a regular file of at most
// 64 KiB, owned by root or by the user running, and not writable by group
// or others (checked on the opened file: a link to such a file, as dotfile
// managers make, is fine). A file that is missing is skipped; any other
// mistake is refused, as a configuration error, naming the file and, for a
// bad line, the line. A file that cannot be read for another reason than
// permissions (an I/O error) is a failure to try again: the mail must not
// be dropped.
#ifndef KXPOST_STDMSG_CONFIG_H_
#define KXPOST_STDMSG_CONFIG_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "env/env.h"

namespace kx {

struct settings {
  // Each is empty while no source sets it.
  std::string account;    // the account folder; "~/" at its start is the home folder
  std::string from;       // the default sender, one mailbox as written
  std::string adminaddr;  // what unqualified recipients are replaced by: one address with a domain
  std::string domain;     // else, what they are qualified with: a domain name
  std::string fromwhere;  // where from was set: "PATH:LINE" or "KXPOST_FROM"
};

// What the sources hold, read by the caller (configsourcesof reads the
// process's own), so that tests can name their own.
struct configsources {
  std::string accountoption;  // --account
  std::string envaccount;     // KXPOST_ACCOUNT
  std::string envfrom;        // KXPOST_FROM
  std::string home;           // for "~/" (homefolder)
  std::vector<std::string> files;
};

// The files to read, in order: the user's (when a home or an absolute
// XDG_CONFIG_HOME gives one), then the system's.
std::vector<std::string> configfiles(std::string_view xdgconfighome, std::string_view home);

// The sources of this process: its environment, its user's home
// (homefolder, which may warn, starting its lines with self), and the files
// configfiles names; accountoption as given.
configsources configsourcesof(env& system, const std::string& accountoption, const char* self);

// Sets, from one file's text, the settings still unset; every line is
// checked, those of settings already set too. Refuses, naming path and
// the line: "PATH:LINE: reason".
status parseconfig(std::string_view text, const std::string& path, settings* s);

// Takes every source in turn, reading the files through system. Refuses
// (the front end's configuration outcome) when a file is bad or may not be
// trusted, when from's address has no domain and no domain is set, or when
// no source gives an account (the line then names the places looked at);
// fails (try again) when a file cannot be read for another reason than
// permissions.
status configure(env& system, const configsources& sources, settings* s);

// The domain an unqualified sender address gets: the configured domain,
// else the name in mailname (Debian's /etc/mailname) when it is a domain
// name with a dot, else the host name when it holds one (no DNS look-up: a
// name without a dot is no mail domain). Empty when none of them gives one.
std::string maildomain(env& system, const settings& s, const std::string& mailname = "/etc/mailname");

// Whether name is a domain name: dot-separated labels of letters, digits
// and hyphens, none empty, none starting or ending with a hyphen.
bool isdomainname(std::string_view name);

// The sender when neither the message nor the configuration names one: the
// login name, unqualified (maildomain qualifies it), and the full name from
// the password database (its first comma-separated field, "&" standing for
// the login name with a capital).
struct loginsender {
  std::string name;
  std::string addr;
};
loginsender loginof(env& system);

}  // namespace kx

#endif  // KXPOST_STDMSG_CONFIG_H_
