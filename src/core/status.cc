#include "status.h"

#include <csignal>
#include <cstring>

status status::interruptedby(int signal) {
  const char* name = signal == SIGINT    ? "SIGINT"
                     : signal == SIGTERM ? "SIGTERM"
                     : signal == SIGHUP  ? "SIGHUP"
                                         : "a signal";
  return status(kind::interrupted, std::string("interrupted by ") + name + "; nothing was filed");
}

status fileerror(const char* verb, const std::string& path, const std::string& reason) {
  std::string line = std::string("cant ") + verb + " file [" + path + "]";
  if (!reason.empty()) line += ": " + reason;
  return status::fail(std::move(line));
}

status fileerror(const char* verb, const std::string& path, int err) {
  return fileerror(verb, path, err != 0 ? std::string(std::strerror(err)) : std::string());
}
