#include "core/status.h"

#include "env/env.h"

namespace kx {

status status::interruptedby(const std::string& what) {
  return status(kind::interrupted, "interrupted by " + what + "; nothing was filed");
}

status fileerror(const char* verb, const std::string& path, const std::string& reason) {
  std::string line = std::string("cant ") + verb + " file [" + path + "]";
  if (!reason.empty()) line += ": " + reason;
  return status::fail(std::move(line));
}

status fileerror(const char* verb, const std::string& path, int err) {
  return fileerror(verb, path, err != 0 ? describe(err) : std::string());
}

}  // namespace kx
