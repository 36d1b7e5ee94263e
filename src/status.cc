/*
 * Builds a failed status naming the verb and the path in brackets, with strerror's text appended
 * when err is nonzero.
 */
#include "status.h"

#include <cstring>

status fileerror(const char* verb, const std::string& path, int err) {
  std::string line = std::string("cant ") + verb + " file [" + path + "]";
  if (err != 0) line += std::string(": ") + std::strerror(err);
  return status::fail(std::move(line));
}
