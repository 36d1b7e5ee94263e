#include "import.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config.h"
#include "filing.h"
#include "importer.h"
#include "interrupts.h"
#include "stdmessage.h"

namespace {

constexpr option importoptions[] = {{"--from", true}, {"--dry-run", false}};

struct request {
  std::string account;
  std::vector<std::string> files;  // none: standard input
  std::string from;
  bool dryrun = false;
};

status readrequest(const std::vector<std::string>& args, request* r) {
  commandline line;
  status s = readcommandline(args, importoptions, &line);
  if (!s.ok()) return s;
  if (line.operands.empty()) return status::fail("no ACCOUNT given");
  r->account = line.operands[0];
  r->files.assign(line.operands.begin() + 1, line.operands.end());
  r->from = line.value("--from").value_or("");
  r->dryrun = line.has("--dry-run");
  return {};
}

// The senders a message's From field is completed from (--from, then the
// configured sender, each name only with its own address; no login name: a
// message with no sender is refused), what unqualified recipients become,
// from kxsendmail's configuration, and the account with "~/" expanded.
status readoptions(env& system, const request& r, stdoptions* options, std::string* account) {
  if (r.from.find_first_of("\r\n") != std::string::npos) {
    return status::of(status::kind::configuration, "the sender's name and address must not hold a line break");
  }
  // The ACCOUNT argument is the account, whatever KXPOST_ACCOUNT says.
  configsources sources = configsourcesof(system, r.account);
  sources.envaccount.clear();
  settings conf;
  status s = configure(system, sources, &conf);
  if (!s.ok()) return s;
  options->fieldrecipients = true;
  for (const std::string* text : {&r.from, static_cast<const std::string*>(&conf.from)}) {
    mailbox sender;
    if (text->empty()) continue;
    s = parsemailbox(*text, &sender);
    if (!s.ok()) return status::of(status::kind::configuration, "the sender " + *text + ": " + s.line());
    options->senders.push_back(sender);
  }
  options->adminaddr = conf.adminaddr;
  options->domain = conf.domain;
  options->senderdomain = maildomain(system, conf);
  *account = conf.account;
  return {};
}

// A progress line on standard error, only when it is a terminal and only
// once the import has taken a second: messages read so far.
class progress {
 public:
  explicit progress(env& system) : shown_(system.terminal(2)), start_(clock::now()), last_(start_) {}
  ~progress() {
    if (printed_) std::fputs("\n", stderr);
  }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  void update(std::size_t messages) {
    if (!shown_) return;
    auto now = clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    printed_ = true;
    std::fprintf(stderr, "\rkxoutbox import: %zu messages read", messages);
  }

 private:
  using clock = std::chrono::steady_clock;
  bool shown_;
  clock::time_point start_;
  clock::time_point last_;
  bool printed_ = false;
};

// Takes every input in turn: the files named, or standard input.
status takeinputs(env& system, const request& r, importer& in) {
  if (r.files.empty()) return in.takeinput(*system.standard(0), "standard input");
  for (const std::string& name : r.files) {
    std::unique_ptr<file> input;
    syserror err = name == "-" ? 0 : system.openinput(name, &input);
    if (err != 0) return fileerror("open", name, err).as(status::kind::noinput);
    status s = in.takeinput(name == "-" ? *system.standard(0) : *input, name == "-" ? "standard input" : name);
    if (!s.ok()) return s;
  }
  return {};
}

}  // namespace

status importcommand(invocation& call) {
  request r;
  stdoptions options;
  status s = readrequest(call.args, &r);
  if (!s.ok()) return s.as(status::kind::usage);
  // Held from here on: a signal while the configuration is read must end
  // the run with a failure status and the outbox as found, never kill it.
  interrupts signals;
  std::string account;
  s = readoptions(call.system, r, &options, &account);
  if (!s.ok()) return s.what() == status::kind::failed ? s : s.as(status::kind::configuration);

  filing run(call.system, signals);
  s = run.open(account);
  if (!s.ok()) return s;
  progress shown(call.system);
  importer in(run, options, r.dryrun, signals, [&](std::size_t n) { shown.update(n); });
  s = takeinputs(call.system, r, in);
  if (s.ok() && !r.dryrun) s = run.commit();
  if (!s.ok()) return run.abandon(s);
  s = run.finish();
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", call.self, s.line().c_str());
  std::string counted = std::to_string(in.count()) + (in.count() == 1 ? " message" : " messages") +
                        (r.dryrun ? " read, none filed\n" : " filed\n");
  s = call.out.write(counted);
  return s.ok() ? status() : s.as(status::kind::ioerror);
}
