// The outcome of one step of a run: success, or the one line that explains
// the failure on standard error. Lower layers return a status; only main
// turns a failure into an exit status.
#ifndef KXPOST_STATUS_H_
#define KXPOST_STATUS_H_

#include <string>

class [[nodiscard]] status {
 public:
  status() = default;  // success
  static status fail(std::string line) { return status(std::move(line)); }

  bool ok() const { return line_.empty(); }
  // The message for standard error, without its line break.
  const std::string& line() const { return line_; }

 private:
  explicit status(std::string line) : line_(std::move(line)) {}
  std::string line_;
};

// "cant VERB file [PATH]", followed by ": " and strerror(err) when err is not 0.
status fileerror(const char* verb, const std::string& path, int err);

#endif  // KXPOST_STATUS_H_
