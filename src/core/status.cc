/*
 * Builds status values whose line names a failed file operation: every fileerror forms "cant VERB
 * file [PATH]", adds ": " and the reason when there is one, and gives it a kind, failed unless the
 * caller names another.
 */
#include "core/status.h"

#include "env/env.h"

namespace kx {

status status::interruptedby(const std::string& what) {
  return status(kind::interrupted, "interrupted by " + what + "; nothing was filed");
}

status fileerror(status::kind k, const char* verb, const std::string& path, const std::string& reason) {
  std::string line = std::string("cant ") + verb + " file [" + path + "]";
  if (!reason.empty()) line += ": " + reason;
  return status::of(k, std::move(line));
}

status fileerror(status::kind k, const char* verb, const std::string& path, int err) {
  // An err of 0 gives an empty reason, so the line ends at the path with no colon.
  return fileerror(k, verb, path, err != 0 ? describe(err) : std::string());
}

status fileerror(const char* verb, const std::string& path, const std::string& reason) {
  return fileerror(status::kind::failed, verb, path, reason);
}

status fileerror(const char* verb, const std::string& path, int err) {
  return fileerror(status::kind::failed, verb, path, err);
}

}  // namespace kx
