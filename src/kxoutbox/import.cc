#include "kxoutbox/import.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/filing.h"
#include "core/stop.h"
#include "env/interrupts.h"
#include "kxoutbox/importer.h"
#include "stdmsg/config.h"
#include "stdmsg/stdmessage.h"

namespace kx {

namespace {

constexpr option importoptions[] = {{"--from", true}, {"--dry-run", false}, {"--progress", false}, {"--quiet", false}};

// A sender or a configuration that cannot be used: kxoutbox's configuration
// outcome, which core has no kind for.
outcome badconfiguration(const status& why) { return outcome::of(outcome::own::configuration, why); }

// What the configuration reader refuses is a configuration error; a file
// it could not read is a failure to try again, as it was.
outcome configured(const status& s) { return s.what() == status::kind::refused ? badconfiguration(s) : outcome(s); }

struct request {
  std::string account;
  std::vector<std::string> files;  // none: standard input
  std::string from;
  bool dryrun = false;
  bool progress = false;  // shown on standard error even when it is no terminal
  bool quiet = false;     // neither progress nor the time taken
};

outcome readrequest(invocation& call, request* r) {
  commandline line;
  outcome o = readwithaccount(call.args, importoptions, &line);
  if (o.ok()) o = takeaccount(&line, call, true, &r->account);
  if (!o.ok()) return o;
  r->files = line.operands;
  r->from = line.value("--from").value_or("");
  r->dryrun = line.has("--dry-run");
  r->progress = line.has("--progress");
  r->quiet = line.has("--quiet");
  return {};
}

// The senders a message's From field is completed from (--from, then the
// configured sender, each name only with its own address; no login name: a
// message with no sender is refused), what unqualified recipients become,
// from kxsendmail's configuration, and the account with "~/" expanded.
outcome readoptions(env& system, const char* self, const request& r, stdoptions* options, std::string* account) {
  if (r.from.find_first_of("\r\n") != std::string::npos) {
    return badconfiguration(status::fail("the sender's name and address must not hold a line break"));
  }
  // The ACCOUNT argument is the account, whatever KXPOST_ACCOUNT says.
  configsources sources = configsourcesof(system, r.account, self);
  sources.envaccount.clear();
  settings conf;
  status s = configure(system, sources, &conf);
  if (!s.ok()) return configured(s);
  options->fieldrecipients = true;
  for (const std::string* text : {&r.from, static_cast<const std::string*>(&conf.from)}) {
    mailbox sender;
    if (text->empty()) continue;
    s = parsemailbox(*text, &sender);
    if (!s.ok()) return badconfiguration(status::fail((text == &r.from ? "--from " : "from ") + s.line()));
    options->senders.push_back(sender);
  }
  options->adminaddr = conf.adminaddr;
  options->domain = conf.domain;
  options->senderdomain = maildomain(system, conf);
  *account = conf.account;
  return {};
}

std::string countline(std::size_t n, const char* what) {
  return std::to_string(n) + (n == 1 ? " message" : " messages") + what;
}

// One updating line on standard error that follows the whole job: the
// messages read and written, then the files synced, which on a large batch
// takes most of the time; then a last line with the time taken. Updates
// come at most every tenth of a second, but the first and last of each
// step always show. Writes to standard error are not checked: there is
// nowhere left to report their failure.
class progress {
 public:
  progress(bool shown, bool dryrun) : shown_(shown), dryrun_(dryrun), start_(clock::now()), last_(start_) {}
  // A run that failed says why on a line of its own.
  ~progress() {
    if (open_) std::fputc('\n', stderr);
  }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Both cost nothing when nothing is shown.
  void read(std::size_t messages) {
    if (shown_) show(countline(messages, dryrun_ ? " read" : " read and written"), messages == 1);
  }
  void synced(std::size_t n, std::size_t total) {
    if (shown_) show("syncing " + std::to_string(n) + "/" + std::to_string(total), n == 1 || n == total);
  }
  // Takes the line away, for a line of another kind to follow.
  void clear() {
    if (!open_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    open_ = false;
    width_ = 0;
  }
  // The last line: the time the job took.
  void finish(std::size_t messages) {
    std::chrono::duration<double> took = clock::now() - start_;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.1f s", took.count());
    show(countline(messages, dryrun_ ? " read" : " filed") + seconds, true);
    if (open_) std::fputc('\n', stderr);
    open_ = false;
  }

 private:
  using clock = std::chrono::steady_clock;

  void show(const std::string& what, bool always) {
    if (!shown_) return;
    clock::time_point now = clock::now();
    if (!always && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::string line = "kxoutbox import: " + what;
    // Spaces over what a longer line before left.
    int pad = static_cast<int>(width_ > line.size() ? width_ - line.size() : 0);
    std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
    width_ = line.size();
    open_ = true;
  }

  bool shown_;
  bool dryrun_;
  clock::time_point start_;
  clock::time_point last_;
  std::size_t width_ = 0;  // of the line shown
  bool open_ = false;      // a line is shown and not yet ended
};

// An input that is a directory: the read would fail with EISDIR, which
// would read as a failure part-way through rather than a wrong name.
status notadirectory(file& input, const std::string& name) {
  fileinfo info;
  syserror err = input.info(&info);
  if (err == 0 && info.type == filetype::directory) err = EISDIR;
  return err == 0 ? status() : fileerror(status::kind::noinput, "read", name, err);
}

// Takes every input in turn: the files named, or standard input.
status takeinputs(env& system, const request& r, importer& in) {
  const std::vector<std::string> standard = {"-"};
  for (const std::string& name : r.files.empty() ? standard : r.files) {
    std::unique_ptr<file> input;
    bool isstandard = name == "-";
    syserror err = isstandard ? 0 : system.openinput(name, &input);
    if (err != 0) return fileerror(status::kind::noinput, "open", name, err);
    if (isstandard) input = system.standard(0);
    const std::string shown = isstandard ? "standard input" : name;
    status s = notadirectory(*input, shown);
    if (s.ok()) s = in.takeinput(*input, shown);
    if (!s.ok()) return s;
  }
  return {};
}

// The count line, written and standard output closed here: the messages
// are filed, so a failure to print it is only reported, never a failure
// status, or a caller would retry and send the mail twice.
void printfiled(invocation& call, std::size_t n) {
  status s = call.out.write(countline(n, " filed\n"));
  status closed = call.out.close();
  if (s.ok()) s = closed;
  if (s.ok()) return;
  std::string filed = n == 1 ? "the message is" : "the " + std::to_string(n) + " messages are";
  std::fprintf(stderr, "%s: %s; %s filed all the same\n", call.self, s.line().c_str(), filed.c_str());
}

// A dry run's count line, and a refusal when any message would be refused
// (each was shown as it was found).
status dryrunresult(invocation& call, const importer& in) {
  status s = call.out.write(countline(in.count(), " read, none filed\n")).as(status::kind::ioerror);
  if (!s.ok() || in.refused() == 0) return s;
  return status::refuse(std::to_string(in.refused()) + " of " + countline(in.count(), " would be refused"));
}

}  // namespace

outcome importcommand(invocation& call) {
  request r;
  stdoptions options;
  outcome read = readrequest(call, &r);
  if (!read.ok()) return outcome::of(outcome::own::usage, read.core());
  // Held since main's first step (or from here, called without them): a
  // signal while the configuration is read must end the run with a failure
  // status and the outbox as found, never kill it.
  std::optional<interrupts> own;
  interrupts& signals = call.signals != nullptr ? *call.signals : own.emplace();
  signalstop stop(signals);
  std::string account;
  read = readoptions(call.system, call.self, r, &options, &account);
  if (!read.ok()) return read;

  filing run(call.system, stop);
  status s = run.open(account);
  if (!s.ok()) return s;
  progress shown(!r.quiet && (r.progress || call.system.terminal(2)), r.dryrun);
  importer::hooks told;
  told.done = [&](std::size_t n) { shown.read(n); };
  told.refused = [&](const status& why) {
    shown.clear();
    std::fprintf(stderr, "%s: %s\n", call.self, why.line().c_str());
  };
  told.wouldfile = [&](const std::string& line) {
    shown.clear();
    std::fprintf(stderr, "%s: %s\n", call.self, line.c_str());
  };
  importer in(run, options, r.dryrun, stop, told);
  s = takeinputs(call.system, r, in);
  if (s.ok() && !r.dryrun) s = run.commit([&](std::size_t n, std::size_t total) { shown.synced(n, total); });
  if (!s.ok()) return run.close(s);
  shown.finish(in.count());
  if (r.dryrun) return dryrunresult(call, in);
  // Filed: from here on nothing may end the run with a failure status.
  signals.holduntilexit();
  s = run.close(s);
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", call.self, s.line().c_str());
  printfiled(call, in.count());
  return {};
}

outcome configuredaccount(env& system, std::string* account) {
  settings conf;
  status s = configure(system, configsourcesof(system, "", "kxoutbox"), &conf);
  if (s.ok()) *account = conf.account;
  return configured(s);
}

}  // namespace kx
