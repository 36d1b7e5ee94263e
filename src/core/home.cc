#include "core/home.h"

#include <cstdlib>
#include <memory>

#include "core/shown.h"

namespace kx {

namespace {

// Whether path is a directory the running user owns. Asked of the opened
// directory, so that a link to one's own home (as some systems make
// /home) counts as the home itself.
bool ownhome(env& system, const std::string& path) {
  std::unique_ptr<directory> dir;
  fileinfo info;
  if (system.opendirectory(path, &dir) != 0 || dir->info(&info) != 0) return false;
  return info.type == filetype::directory && info.owner == (system.root() ? fileowner::root : fileowner::self);
}

// A warning cannot fail the run: it goes out as far as it can.
void warn(env& system, const char* self, const std::string& line) {
  std::string text = std::string(self) + ": " + line + "\n";
  std::unique_ptr<file> err = system.standard(2);
  (void)err->write(text.data(), text.size());
  system.log(false, self, line);
}

}  // namespace

std::string homefolder(env& system, const char* self) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return system.whoami().home;
  if (ownhome(system, home)) return home;
  std::string entry = system.whoami().home;
  if (entry.empty()) return home;
  warn(system, self,
       "HOME (" + shown(home) + ") is not a directory you own; using " + shown(entry) +
           ", your home in the password database");
  return entry;
}

status expandhome(const std::string& path, const std::string& home, std::string* out) {
  if (!path.starts_with("~/")) {
    *out = path;
    return {};
  }
  if (home.empty())
    return status::fail("\"" + shown(path) + "\" starts with ~/, but there is no home folder (HOME is unset)");
  *out = home + path.substr(1);
  return {};
}

}  // namespace kx
