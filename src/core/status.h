// The outcome of one step of a run: success, or the one line that explains
// the failure on standard error, with what kind of failure it is. The kinds
// are what core produces; a front end's own outcomes (a wrong command line,
// a bad configuration, findings to report) are its own types'. Lower layers
// return a status; only a main turns one into an exit status, from its kind
// and its own outcomes, in one table of its own.
#ifndef KXPOST_CORE_STATUS_H_
#define KXPOST_CORE_STATUS_H_

#include <string>

namespace kx {

class [[nodiscard]] status {
 public:
  enum class kind {
    ok,
    noinput,      // what was to be read (an outbox to list, an input file) cannot be opened
    nooutbox,     // the outbox, or its index, cannot be opened to file into
    nomessage,    // no file can be made in the outbox: a message, a rewrite's new index
    refused,      // the input (a message, a configuration) is refused as it is; trying again will not help
    failed,       // nothing of the run is left; trying again may work
    interrupted,  // SIGINT, SIGTERM or SIGHUP ended the run; nothing is left
    ioerror,      // reading, writing or removing failed part-way through a job
    recordkept,   // a record could not be taken back out of FOLDER.BAG
  };

  status() = default;  // success
  static status fail(std::string line) { return status(kind::failed, std::move(line)); }
  // "interrupted by SIGTERM; nothing was filed", what naming the event
  static status interruptedby(const std::string& what);
  static status recordstays(std::string line) { return status(kind::recordkept, std::move(line)); }
  static status refuse(std::string line) { return status(kind::refused, std::move(line)); }
  static status of(kind k, std::string line) { return status(k, std::move(line)); }

  bool ok() const { return kind_ == kind::ok; }
  kind what() const { return kind_; }
  // The message for standard error, without its line break.
  const std::string& line() const { return line_; }

  // The same failure, its line extended by "; " and more.
  status also(const std::string& more) const { return status(kind_, line_ + "; " + more); }
  // The same failure as another kind; success stays success.
  status as(kind k) const { return ok() ? status() : status(k, line_); }

 private:
  status(kind k, std::string line) : kind_(k), line_(std::move(line)) {}
  kind kind_ = kind::ok;
  std::string line_;
};

// "cant VERB file [PATH]", followed by ": " and strerror(err) when err is not 0.
status fileerror(const char* verb, const std::string& path, int err);
// The same with a reason of the tool's own: "cant VERB file [PATH]: reason".
status fileerror(const char* verb, const std::string& path, const std::string& reason);
// Both as the kind the failure is to the caller (failed above): a file of
// the outbox that cannot be opened (nooutbox), or made (nomessage), say.
status fileerror(status::kind k, const char* verb, const std::string& path, int err);
status fileerror(status::kind k, const char* verb, const std::string& path, const std::string& reason);

}  // namespace kx

#endif  // KXPOST_CORE_STATUS_H_
