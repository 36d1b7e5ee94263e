// kxpost: files one outgoing message into the outbox of a Korvex mail
// account, as the mail client expects to find it.
//
//   kxpost ACCOUNT-FOLDER "FROM NAME" FROM-ADDRESS < message
//
// The message on standard input is a header block ended by a line that
// begins "X-mailer:", then the body. The run:
//   1. checks the command line;
//   2. opens ACCOUNT-FOLDER/OUTBOX.FLD/FOLDER.BAG for appending;
//   3. creates a new message file OUTBOX.FLD/SZxxxxxx, exclusively;
//   4. reads the header block, keeping To, Cc, Bcc and Subject, writes its own
//      header block, then copies the body with line breaks stored as CR LF;
//   5. syncs and closes the message file, and syncs the outbox directory;
//   6. appends one index record to FOLDER.BAG under a lock, and syncs it;
//   7. marks OUTBOX.FLD/FOLDER.INI, when it exists (best effort).
// So a crash at any point leaves at worst a message file that no record
// names. A failure from step 3 on removes the message file, leaves
// FOLDER.BAG as long as it was, and exits -4; a run that exits 0 has filed
// the whole message and its whole record.
//
// Not its job: delivery, character sets, MIME, reading or repairing the
// records already in FOLDER.BAG, or any configuration beyond the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "file.h"
#include "folder/bag.h"
#include "folder/ini.h"
#include "header.h"
#include "interrupts.h"
#include "message.h"
#include "msginfo.h"
#include "status.h"
#include "textmode.h"

namespace {

// The exit statuses, all in one place. A shell sees them as 255, 254, 253, 252.
constexpr int exitusage = -1;
constexpr int exitbag = -2;
constexpr int exitmessage = -3;
constexpr int exitfailed = -4;

// A caller that closed standard input, output or error would hand their
// numbers to FOLDER.BAG or the message file, and an error line would then
// land in the index. Write-only, so that a closed standard input still fails
// as a read error instead of reading as an empty message.
void holdstandardfds() {
  for (;;) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return;
    }
  }
}

int usage(const char* argv0) {
  std::fprintf(stderr, "Usage: %s <korvex account-folder> <from name>\n<from email adress>\n", argv0);
  return exitusage;
}

int report(const status& s, int code) {
  std::fprintf(stderr, "%s\n", s.line().c_str());
  return code;
}

// A line break in the sender would split the From line into header lines of
// the caller's choosing.
status checksender(std::string_view name, std::string_view addr) {
  for (std::string_view value : {name, addr}) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return status::fail("kxpost: the sender's name and address must not hold a line break");
    }
  }
  return {};
}

msginfo newmsginfo(const char* fromname, const char* fromaddr) {
  msginfo info;
  info.fromname = fromname;
  info.fromaddr = fromaddr;
  return info;
}

// Step 4: header block, then body. Input that ends inside the header block
// leaves the message file empty.
status readinput(crlfreader& in, outfile& message, msginfo& info) {
  bool ended = false;
  status s = readheader(in, info, &ended);
  if (!s.ok() || !ended) return s;
  s = writeheader(message, info);
  if (!s.ok()) return s;
  return copybody(in, message, &info.size);
}

std::tm localnow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Steps 4 to 6. The message must be durable, name included, before the
// record that points at it.
status fileit(const std::string& outboxpath, outfile& bag, outfile& message, msginfo& info, interrupts& signals) {
  crlfreader in(STDIN_FILENO, signals);
  status s = readinput(in, message, info);
  if (!s.ok()) return s;
  std::tm filed = localnow();
  s = message.sync();
  if (s.ok()) s = message.close();
  if (s.ok()) s = syncdir(outboxpath);
  if (s.ok()) s = fprintbag(bag, filed, info, signals);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  holdstandardfds();
  if (argc != 4) return usage(argc > 0 ? argv[0] : "kxpost");
  status s = checksender(argv[2], argv[3]);
  if (!s.ok()) return report(s, exitusage);
  interrupts signals;
  msginfo info = newmsginfo(argv[2], argv[3]);
  std::string outboxpath = joinpath(argv[1], "OUTBOX.FLD");

  outfile bag;
  s = openbag(outboxpath, &bag);
  if (!s.ok()) return report(s, exitbag);
  outfile message;
  s = createmessage(outboxpath, info, &message);
  if (!s.ok()) return report(s, exitmessage);

  s = fileit(outboxpath, bag, message, info, signals);
  if (!s.ok()) {
    ::unlink(message.path().c_str());
    return report(s, exitfailed);
  }
  // The record is durable: the message is filed, whatever closing says.
  s = bag.close();
  if (!s.ok()) report(s, 0);
  flagfolder(outboxpath);
  return 0;
}
