// kxoutbox: looks after a Korvex outbox that kxpost and the other filing
// tools write into.
//
//   kxoutbox list [--json] [--wide] [--account DIR | ACCOUNT-FOLDER]
//   kxoutbox check [--repair] [--account DIR | ACCOUNT-FOLDER]
//   kxoutbox clean [--older-than DURATION] [--dry-run] [--account DIR | ACCOUNT-FOLDER]
//   kxoutbox remove [--dry-run] ACCOUNT-FOLDER NAME ...
//   kxoutbox import [--from "NAME <ADDRESS>"] [--dry-run] [--progress | --quiet] ACCOUNT-FOLDER [FILE ...]
//
// (The usage text, as the manual page's SYNOPSIS has it: a test compares
// them.)
//
// Every local mail queue lets its user look at it (mailq, msmtp-queue -d,
// mblaze's mlist); an outbox otherwise has to be read by decoding FOLDER.BAG
// by hand. And a filing run killed before its record leaves a message file
// that no record names: check finds such files, and clean removes them once
// they are old enough, without ever racing a filing run (clean.h). remove
// takes a queued message back out, and check --repair drops the records of
// files that are gone, both by rewriting the index whole (rewrite.h). import
// files a whole mbox with one commit for the batch (import.h); it reads
// standard messages as kxsendmail does, so it is built where kxsendmail is.
//
// Every subcommand takes --account DIR in place of its ACCOUNT operand;
// list, check and clean without either find the account as kxsendmail
// does (KXPOST_ACCOUNT, then its configuration files), where the build has
// kxsendmail's configuration reader.
//
// The run:
//   1. holds signals back, then the standard descriptors open, so that no
//      file it opens takes their numbers (clean appends nothing, but holds
//      FOLDER.BAG open for writing to lock it), and no signal kills it in
//      between;
//   2. picks the subcommand by its name, from the table below, and lets
//      signals go again unless the subcommand takes them from here (the
//      others hold their own where they change the outbox);
//   3. runs it: each reads its own command line, opens the outbox (run by
//      root, as the outbox's owner: see outboxdir::open) and does its job,
//      writing to standard output, and tells where it stopped;
//   4. flushes and closes standard output;
//   5. shows the failure, if any, in one line, and chooses the exit status
//      from where the subcommand stopped, in sysexits(3) terms.
//
// The index's records are read by the same module that writes them
// (core/bag.h), one at a time, so that a million records take no more
// memory than one. A subcommand lives in a file of its own and takes one
// line in the table.
#include <cstdio>
#include <string>
#include <vector>

#include "core/exitcodes.h"
#include "core/file.h"
#include "core/status.h"
#include "env/interrupts.h"
#include "env/systemenv.h"
#include "kxoutbox/check.h"
#include "kxoutbox/clean.h"
#include "kxoutbox/command.h"
#include "kxoutbox/import.h"
#include "kxoutbox/list.h"
#include "kxoutbox/remove.h"

namespace kx {

namespace {

struct entry {
  const char* name;
  const char* usage;  // what follows the name in the usage text
  subcommand run;
  bool held = false;  // takes the signals main holds (invocation::signals)
};

constexpr entry subcommands[] = {
    {"list", "[--json] [--wide] [--account DIR | ACCOUNT-FOLDER]", listcommand},
    {"check", "[--repair] [--account DIR | ACCOUNT-FOLDER]", checkcommand},
    {"clean", "[--older-than DURATION] [--dry-run] [--account DIR | ACCOUNT-FOLDER]", cleancommand},
    {"remove", "[--dry-run] ACCOUNT-FOLDER NAME ...", removecommand},
#ifdef KXOUTBOX_IMPORT
    {"import", "[--from \"NAME <ADDRESS>\"] [--dry-run] [--progress | --quiet] ACCOUNT-FOLDER [FILE ...]",
     importcommand, true},
#endif
};

// The exit statuses, all in one place: sysexits.h, as for kxsendmail.
constexpr int exitfindings = 1;  // check found something to report
int exitstatus(const outcome& o) {
  switch (o.mine()) {
    case outcome::own::findings: return exitfindings;
    case outcome::own::usage: return exitcode::usage;
    case outcome::own::configuration: return exitcode::config;
    case outcome::own::none: break;
  }
  switch (o.core().what()) {
    case status::kind::ok: return exitcode::ok;
    case status::kind::noinput: return exitcode::noinput;
    case status::kind::refused: return exitcode::dataerr;
    case status::kind::ioerror:
    case status::kind::recordkept: return exitcode::ioerr;
    case status::kind::failed:
    case status::kind::interrupted: return exitcode::tempfail;
    case status::kind::nooutbox:
    case status::kind::nomessage: return exitcode::cantcreat;
  }
  return exitcode::software;
}

void printusage(std::FILE* to, const char* self) {
  const char* lead = "usage:";
  for (const entry& e : subcommands) {
    std::fprintf(to, "%-6s %s %s %s\n", lead, self, e.name, e.usage);
    lead = "";
  }
}

int usage(const char* self, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", self, why.c_str());
  printusage(stderr, self);
  return exitcode::usage;
}

// "--help" and "--version" in place of a subcommand.
bool answered(const std::string& first, const char* self) {
  if (first == "--help") {
    printusage(stdout, self);
    std::printf("See %s for the whole story.\n", wholestory("kxoutbox").c_str());
    return true;
  }
  if (first == "--version") {
    std::printf("kxoutbox %s\n", KXPOST_VERSION);
    return true;
  }
  return false;
}

const entry* find(const std::string& name) {
  for (const entry& e : subcommands) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  interrupts signals(interrupts::watching::later);
  systemenv system;
  system.holdstandard();
  const std::vector<std::string> args = system.arguments(argc, argv);
  const char* self = !args.empty() ? args[0].c_str() : "kxoutbox";
  if (args.size() < 2) return usage(self, "no subcommand given");
  if (answered(args[1], self)) return 0;
  const entry* command = find(args[1]);
  if (command == nullptr) return usage(self, "no subcommand " + args[1]);
  if (command->held) {
    signals.watch();
  } else {
    signals.letgo();
  }

  outfile out;
  out.attach(system.standard(1), "standard output");
  invocation call{self, std::vector<std::string>(args.begin() + 2, args.end()), out, system};
#ifdef KXOUTBOX_IMPORT
  call.configured = configuredaccount;
#endif
  if (command->held) call.signals = &signals;
  outcome s = command->run(call);
  // A subcommand that closed standard output itself has dealt with its
  // failures.
  status closed = out.isopen() ? out.close() : status();
  if (s.mine() == outcome::own::usage) return usage(self, s.line());
  if (!closed.ok() && s.line().empty()) s = closed.as(status::kind::ioerror);
  if (!s.line().empty()) std::fprintf(stderr, "%s: %s\n", self, s.line().c_str());
  return exitstatus(s);
}

}  // namespace kx

int main(int argc, char** argv) { return kx::run(argc, argv); }
