// kxsendmail: the sendmail interface to a Korvex outbox. Every Unix program
// that sends mail (cron, mailx and s-nail, mutt, git send-email, scripts)
// runs `sendmail [options] [recipient ...]` with a standard message on
// standard input; kxsendmail files that message into the configured
// account's OUTBOX.FLD, where the mail client picks it up, through the very
// filing core kxpost uses: same message file, body translation, size count,
// index record and marker, same all-or-nothing guarantee, locking,
// durability order and signal handling. What is its own is the command line
// of sendmail, the configuration, and the reading of a standard header
// block (msgstream.h, stdmessage.h).
//
// The run:
//   1. reads the command line (sendmail's options; those that callers pass
//      but that mean nothing to an outbox are accepted and ignored);
//   2. reads the configuration (config.h): the account and default sender;
//   3. reads the header block from standard input, whole (it is small, and
//      its fields decide what is filed), and applies the rules of
//      stdmessage.h: what cannot be filed as it is stops the run here,
//      before the outbox is touched;
//   4. opens the outbox and creates the message file (filing.h);
//   5. writes the header block and streams the body, in constant memory,
//      up to the end of input or, without -i, a line holding a single dot;
//   6. commits (message durable, then its record), or on failure takes the
//      message file back out;
//   7. logs the filing or the failure to syslog (mail facility), since cron
//      and other daemons show no mail program's standard error.
//
// The outbox has no envelope: the mail client sends to what the stored To,
// Cc and Bcc lines hold. So recipients given as arguments that the message
// does not name are added to it, and an address the message names that is
// not a recipient stops the run. Nothing is invented: no Date, no
// Message-ID, since the mail client composes the message it sends.
//
// Not its job: delivery, SMTP on standard input, aliases (newaliases and
// -bi do nothing, successfully, for the scripts that run them after an
// install).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/bag.h"
#include "core/exitcodes.h"
#include "core/file.h"
#include "core/filing.h"
#include "core/msginfo.h"
#include "core/outboxdir.h"
#include "core/queue.h"
#include "core/shown.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/textline.h"
#include "core/textmode.h"
#include "core/words.h"
#include "env/interrupts.h"
#include "env/systemenv.h"
#include "stdmsg/config.h"
#include "stdmsg/msgstream.h"
#include "stdmsg/stdmessage.h"

namespace kx {

namespace {

// What kxsendmail itself says of a failure, beside its kind: core knows
// nothing of command lines or configurations.
enum class own {
  none,
  usage,          // a bad command line or sender
  configuration,  // no account, or a bad configuration file
};

// A refusal of the configuration reader is a configuration error; its
// failures to read (try again) stay what they are.
own configurationof(const status& s) { return s.what() == status::kind::refused ? own::configuration : own::none; }

// The exit statuses, all in one place: sysexits.h, as sendmail's callers
// expect them.
int exitstatus(status::kind k, own o) {
  switch (o) {
    case own::usage: return exitcode::usage;
    case own::configuration: return exitcode::config;
    case own::none: break;
  }
  switch (k) {
    case status::kind::ok: return exitcode::ok;
    case status::kind::refused: return exitcode::dataerr;  // the message cannot be filed as it is
    case status::kind::nooutbox:                           // the outbox cannot take the files
    case status::kind::nomessage: return exitcode::cantcreat;
    case status::kind::noinput: return exitcode::noinput;   // -bp: the outbox cannot be opened
    case status::kind::ioerror:                             // -bp: reading the outbox or writing the list
    case status::kind::recordkept: return exitcode::ioerr;  // check the outbox before trying again
    case status::kind::failed:
    case status::kind::interrupted: return exitcode::tempfail;  // write, sync, lock, read (configuration too) or signal
  }
  return exitcode::software;
}

constexpr const char* self = "kxsendmail";
constexpr const char* usageline =
    "usage: kxsendmail [-t] [-i] [-f address] [-F name] [--account DIR] [--] [recipient ...] < message";

struct callline {
  bool fieldrecipients = false;           // -t
  bool dotisdata = false;                 // -i, -oi
  std::optional<std::string> sendername;  // -F
  std::string senderaddr;                 // -f, -r
  std::string account;                    // --account
  std::vector<std::string> recipients;
  bool answered = false;    // --help or --version was answered
  bool listqueue = false;   // -bp, or run as mailq
  bool newaliases = false;  // -bi
};

// One line on standard error and in the log; returns the exit status for s
// (and what kxsendmail says of it).
int fail(env& system, const status& s, own o = own::none) {
  std::fprintf(stderr, "%s: %s\n", self, s.line().c_str());
  system.log(true, self, s.line());
  return exitstatus(s.what(), o);
}

// The -b modes other than -bm (deliver a message), -bp (list the queue) and
// -bi (rebuild the aliases, which an outbox has none of) are another
// program's.
status deliverymode(const std::string& mode, callline* cl) {
  if (mode == "m") return {};
  if (mode == "i") {
    cl->newaliases = true;
    return {};
  }
  if (mode == "p") {
    cl->listqueue = true;
    return {};
  }
  const char* what = mode == "s"   ? " (SMTP on standard input)"
                     : mode == "d" ? " (running as a daemon)"
                     : mode == "t" ? " (address test mode)"
                     : mode == "v" ? " (verifying addresses)"
                                   : "";
  return status::fail("-b" + mode + what + " is not supported: kxsendmail files the message on its standard input");
}

// The sender and the account come from whoever runs us: a control byte in
// one could become a header line or a path of the caller's choosing.
status plainvalue(std::string_view option, const std::string& value) {
  if (!anycontrol(value)) return {};
  return status::fail(std::string(option) + " \"" + shown(value) + "\" holds a control character");
}

// An option letter that takes an argument, and the argument.
status takeoption(char letter, const std::string& value, callline* cl) {
  if (letter == 'f' || letter == 'F' || letter == 'r') {
    status s = plainvalue(std::string("-") + letter, value);
    if (s.ok() && letter != 'F') s = checkreadable(value, std::string("-") + letter);
    if (!s.ok()) return s;
  }
  switch (letter) {
    case 'f':
    case 'r': cl->senderaddr = value; break;
    case 'F': cl->sendername = value; break;
    case 'o': cl->dotisdata = cl->dotisdata || value == "i"; break;  // -oem, -odb, -oQ... mean nothing here
    case 'b': return deliverymode(value, cl);
    default: break;  // -B, -N, -R, -V, -X, -h, -C, -L, -O, -e: accepted and ignored
  }
  return {};
}

// One word of option letters, as getopt reads them: flags, then at most one
// letter whose argument is the rest of the word or the next word.
status takeletters(std::string_view word, char** argv, int argc, int* at, callline* cl) {
  // -m (send to me too) is the default of every sendmail today; an outbox
  // sends to exactly the recipients anyway.
  static constexpr std::string_view flags = "tivUnGm";
  static constexpr std::string_view witharg = "fFrBNRVXhCLOobe";
  for (std::size_t i = 1; i < word.size(); ++i) {
    char letter = word[i];
    if (letter == 't') cl->fieldrecipients = true;
    if (letter == 'i') cl->dotisdata = true;
    if (flags.find(letter) != std::string_view::npos) continue;
    if (letter == 'q') return status::fail("-q (processing a queue) is not supported");
    if (witharg.find(letter) == std::string_view::npos) {
      return status::fail("unknown option -" + shown(std::string_view(&letter, 1)) + "; " + usageline);
    }
    if (i + 1 < word.size()) return takeoption(letter, std::string(word.substr(i + 1)), cl);
    if (*at + 1 >= argc) return status::fail(std::string("option -") + letter + " needs an argument");
    return takeoption(letter, argv[++*at], cl);
  }
  return {};
}

// --help, --version and --account, kxsendmail's own; true when word is one.
bool takelong(std::string_view word, char** argv, int argc, int* at, callline* cl, status* s) {
  if (word == "--help" || word == "--version") {
    if (word == "--help") std::printf("%s\nSee man kxsendmail for the whole story.\n", usageline);
    else std::printf("kxsendmail %s\n", KXPOST_VERSION);
    cl->answered = true;
    return true;
  }
  if (word.starts_with("--account=")) {
    cl->account = word.substr(10);
  } else if (word != "--account") {
    return false;
  } else if (*at + 1 >= argc) {
    *s = status::fail("--account needs a folder");
    return true;
  } else {
    cl->account = argv[++*at];
  }
  *s = plainvalue("--account", cl->account);
  return true;
}

// Options come first; the first word that is not one starts the recipients.
status parsecommandline(int argc, char** argv, callline* cl) {
  int at = 1;
  for (; at < argc && !cl->answered; ++at) {
    std::string_view word = argv[at];
    status s;
    if (word == "--") {
      ++at;
      break;
    }
    if (takelong(word, argv, argc, &at, cl, &s)) {
      if (!s.ok()) return s;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') break;
    s = word[1] == '-' ? status::fail("unknown option " + shown(word) + "; " + usageline)
                       : takeletters(word, argv, argc, &at, cl);
    if (!s.ok()) return s;
  }
  if (at < argc) cl->recipients.assign(argv + at, argv + argc);
  if (cl->recipients.empty() && !cl->fieldrecipients && !cl->answered && !cl->listqueue && !cl->newaliases) {
    return status::fail("no recipient given (name them, or give -t to take them from the message); " +
                        std::string(usageline));
  }
  return {};
}

// The senders a message's From field is completed from: -f, the configured
// sender, the login; -F names whichever is used. An -f without an address
// (such as "<>") gives none.
void senderoptions(env& system, const callline& cl, const settings& conf, stdoptions* options) {
  mailbox given;
  if (!cl.senderaddr.empty() && parsemailbox(cl.senderaddr, &given).ok()) options->senders.push_back({"", given.addr});
  mailbox configured;
  if (!conf.from.empty() && parsemailbox(conf.from, &configured).ok()) options->senders.push_back(configured);
  loginsender me = loginof(system);
  options->senders.push_back({me.name, me.addr});
  options->sendername = cl.sendername;
  options->adminaddr = conf.adminaddr;
  options->domain = conf.domain;
  options->senderdomain = maildomain(system, conf);
}

// -bp, and mailq: the configured account's queue, as kxoutbox list shows it.
int listqueue(env& system, const std::string& account) {
  outboxdir dir(system);
  outfile bag;
  bool missing = false;
  status s = openqueue(account, &dir, &bag, &missing);
  if (!s.ok()) return fail(system, s);
  outfile out;
  out.attach(system.standard(1), "standard output");
  textline text(0, decodewords);
  std::string line;
  std::size_t records = 0;
  if (!missing) {
    s = eachqueued(
        dir, bag,
        [&](const bagentry& entry, bool present) {
          ++records;
          text.line(line, entry, present);
          return out.write(line);
        },
        [&](const bagentry& entry, std::size_t limit) {
          ++records;
          std::fprintf(stderr, "%s: record %lld (byte %lld) of [%s] not listed: %s\n", self,
                       static_cast<long long>(entry.number), static_cast<long long>(entry.offset), bag.path().c_str(),
                       faultsinwords(entry.faults, limit).c_str());
        });
  }
  // As sendmail and Postfix say it: scripts look for these words.
  if (s.ok() && records == 0) s = out.write("Mail queue is empty\n");
  status closed = out.close();
  if (s.ok()) s = closed;
  return s.ok() ? exitcode::ok : fail(system, s.as(status::kind::ioerror));
}

// Run by the name mailq (the kxpost-mta package's link), it lists the
// queue; by the name newaliases, it does nothing.
bool calledas(const char* argv0, std::string_view as) {
  std::string_view name = argv0 != nullptr ? argv0 : "";
  std::size_t slash = name.rfind('/');
  return name.substr(slash == std::string_view::npos ? 0 : slash + 1) == as;
}

void logfiled(env& system, const std::string& account, const msginfo& info, std::size_t recipients) {
  system.log(false, self,
             "filed " + info.msgname + " in " + shown(account) + " from " + shown(info.fromaddr) + ": " +
                 std::to_string(recipients) + (recipients == 1 ? " recipient" : " recipients") + ", size " +
                 std::to_string(info.size));
}

// Steps 2 to 7, with signals held since main's first step: one that comes
// while the configuration is read must still end the run with a failure
// status and nothing filed, never kill it.
int filemessage(env& system, const callline& cl, stopsource& stop) {
  stdoptions options;
  status s = parsearguments(cl.recipients, &options.recipients);
  if (!s.ok()) return fail(system, s, own::usage);
  options.fieldrecipients = cl.fieldrecipients;

  settings conf;
  s = configure(system, configsourcesof(system, cl.account, self), &conf);
  if (!s.ok()) return fail(system, s, configurationof(s));
  senderoptions(system, cl, conf, &options);

  std::unique_ptr<file> input = system.standard(0);
  crlfreader reader(*input, stop);
  readersource in(reader);
  headerblock head;
  msginfo info;
  std::vector<std::string> recipients;
  s = readhead(in, head);
  if (s.ok()) s = takestdheader(head.fields(), options, info, &recipients);
  if (!s.ok()) return fail(system, s);

  filing run(system, stop);
  filing::draft d = 0;
  s = run.open(conf.account);
  if (s.ok()) s = run.begin(std::move(info), {.blankline = true, .dotends = !cl.dotisdata}, &d);
  if (s.ok()) s = writemessage(in, head, run.input(d));
  if (s.ok()) s = run.end(d);
  if (s.ok()) s = run.commit();
  const bool filed = s.ok();
  s = run.close(s);
  if (!filed) return fail(system, s);
  if (!s.ok()) (void)fail(system, s);  // filed all the same: a retry would send it twice
  logfiled(system, conf.account, run.info(d), recipients.size());
  return exitcode::ok;
}

}  // namespace

int run(int argc, char** argv) {
  // Held first: a signal while a closed standard descriptor is filled must
  // end a filing with 75, never kill it. A run that files nothing lets them
  // go again: a listing piped into head ends as any listing does.
  interrupts signals(interrupts::watching::later);
  systemenv system;
  system.holdstandard();

  if (argc > 0 && calledas(argv[0], "newaliases")) return exitcode::ok;
  callline cl;
  cl.listqueue = argc > 0 && calledas(argv[0], "mailq");
  status s = parsecommandline(argc, argv, &cl);
  if (cl.answered || cl.newaliases) return s.ok() ? exitcode::ok : fail(system, s, own::usage);
  if (!s.ok()) return fail(system, s, own::usage);
  if (cl.listqueue) {
    signals.letgo();
    settings conf;
    s = configure(system, configsourcesof(system, cl.account, self), &conf);
    return s.ok() ? listqueue(system, conf.account) : fail(system, s, configurationof(s));
  }
  signals.watch();
  signalstop stop(signals);
  return filemessage(system, cl, stop);
}

}  // namespace kx

int main(int argc, char** argv) { return kx::run(argc, argv); }
