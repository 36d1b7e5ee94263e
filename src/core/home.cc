#include "home.h"

#include <cstdlib>

#include "shown.h"

std::string homefolder(env& system) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return system.whoami().home;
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
