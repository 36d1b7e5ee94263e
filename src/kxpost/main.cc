// kxpost: files one outgoing message into the outbox of a Korvex mail
// account, as the mail client expects to find it.
//
//   kxpost ACCOUNT-FOLDER "FROM NAME" FROM-ADDRESS < message
//
// The message on standard input is a header block ended by a line that
// begins "X-mailer:", then the body. The run:
//   1. checks the command line;
//   2. opens ACCOUNT-FOLDER/OUTBOX.FLD and its FOLDER.BAG for appending
//      (run by root, it first becomes the outbox's owner);
//   3. creates a new message file OUTBOX.FLD/SZxxxxxx, exclusively;
//   4. reads the header block, keeping To, Cc, Bcc and Subject, writes its own
//      header block, then copies the body with line breaks stored as CR LF;
//   5. syncs and closes the message file, and syncs the outbox directory;
//   6. appends one index record to FOLDER.BAG under a lock, and syncs it;
//   7. marks OUTBOX.FLD/FOLDER.INI, when it exists (best effort).
// So a crash at any point leaves at worst a message file that no record
// names. A failure from step 3 on removes the message file and leaves
// FOLDER.BAG as long as it was; a run that exits 0 has filed the whole
// message and its whole record. The filing itself (steps 2, 3, 5 to 7) is
// the core every front end shares (filing.h); what is kxpost's own is the
// command line and the header block ended by "X-mailer:".
//
// Not its job: delivery, character sets, MIME, reading or repairing the
// records already in FOLDER.BAG, or any configuration beyond the command line.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/filing.h"
#include "core/message.h"
#include "core/msginfo.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/textmode.h"
#include "env/interrupts.h"
#include "env/systemenv.h"
#include "kxpost/header.h"

namespace kx {

namespace {

// The exit statuses, all in one place. A shell sees -1 to -6 as 255 to 250.
constexpr int exitfiled = 0;
constexpr int exitusage = -1;

int exitstatus(status::kind k) {
  switch (k) {
    case status::kind::ok: return exitfiled;
    case status::kind::nooutbox: return -2;
    case status::kind::nomessage: return -3;
    case status::kind::refused: return -5;     // this input will never be filed
    case status::kind::recordkept: return -6;  // the outbox may hold it: check before retrying
    default: return -4;                        // nothing was filed; trying again may work
  }
}

void printusage(std::FILE* to, const char* self) {
  std::fprintf(to, "Usage: %s <korvex account-folder> <from name>\n<from email adress>\n", self);
}

int usage(const char* self) {
  printusage(stderr, self);
  return exitusage;
}

// Only "--help" or "--version" alone on the command line; anything else
// keeps the command line it always had.
bool answered(const std::vector<std::string>& args, const char* self) {
  if (args.size() != 2) return false;
  if (args[1] == "--help") {
    printusage(stdout, self);
    std::printf("See %s for the whole story.\n", wholestory("kxpost").c_str());
    return true;
  }
  if (args[1] == "--version") {
    std::printf("kxpost %s\n", KXPOST_VERSION);
    return true;
  }
  return false;
}

// Lines of the tool's own name the program as it was run; the "cant ..."
// lines keep the start they always had. Returns the exit status for s.
int report(const char* self, const status& s) {
  if (s.what() == status::kind::interrupted) std::fprintf(stderr, "%s: ", self);
  std::fprintf(stderr, "%s\n", s.line().c_str());
  return exitstatus(s.what());
}

// A line break in the sender would split the From line into header lines of
// the caller's choosing.
bool linebreakin(std::string_view name, std::string_view addr) {
  return name.find_first_of("\r\n") != std::string_view::npos || addr.find_first_of("\r\n") != std::string_view::npos;
}

msginfo newmsginfo(std::string fromname, std::string fromaddr) {
  msginfo info;
  info.fromname = std::move(fromname);
  info.fromaddr = std::move(fromaddr);
  return info;
}

// The sender as the mail client reads it; a character its character set
// lacks is refused as a line break is, rather than filed as another one,
// and named in *lacking.
bool clientsender(env& system, const std::vector<std::string>& args, std::string* name, std::string* addr,
                  std::string* lacking) {
  return system.clienttext(args[2], name, lacking) && system.clienttext(args[3], addr, lacking);
}

}  // namespace

int run(int argc, char** argv) {
  // Held first: a signal while a closed standard descriptor is filled must
  // end the run as one during the input does, never kill it. The signal
  // descriptor is opened once the standard ones are in place.
  interrupts signals(interrupts::watching::later);
  systemenv system;
  system.holdstandard();
  signals.watch();
  signalstop stop(signals);
  const std::vector<std::string> args = system.arguments(argc, argv);
  const char* self = !args.empty() ? args[0].c_str() : "kxpost";
  if (answered(args, self)) return 0;
  if (args.size() != 4) return usage(self);
  std::string fromname, fromaddr, lacking;
  if (!clientsender(system, args, &fromname, &fromaddr, &lacking)) {
    std::fprintf(stderr,
                 "%s: the sender's name and address must be in the mail client's character set, which lacks %s\n", self,
                 lacking.c_str());
    return exitusage;
  }
  if (linebreakin(fromname, fromaddr)) {
    std::fprintf(stderr, "%s: the sender's name and address must not hold a line break\n", self);
    return exitusage;
  }

  // The message file is made before a byte of input is read: a run that
  // cannot file says so before it takes its input.
  filing run(system, stop);
  filing::draft d = 0;
  status s = run.open(args[1]);
  if (s.ok()) s = run.begin(newmsginfo(std::move(fromname), std::move(fromaddr)), {}, &d);
  std::unique_ptr<file> input = system.standard(0);
  crlfreader in(*input, stop);
  bool ended = false;
  if (s.ok()) s = readheader(in, run.info(d), &ended);
  if (s.ok() && !ended) {
    s = status::refuse(std::string(self) +
                       ": the input ended before an X-mailer: line ended its header block; nothing was filed");
  }
  if (s.ok()) s = run.feedrest(d, in);
  if (s.ok()) s = run.end(d);
  if (s.ok()) s = run.commit();
  const bool filed = s.ok();
  s = run.close(s);
  if (!filed) return report(self, s);
  if (!s.ok()) report(self, s);
  return exitfiled;
}

}  // namespace kx

int main(int argc, char** argv) { return kx::run(argc, argv); }
