// Scratch folders, whole-file reads, runs of the built programs and locks
// held from outside, shared by the tests.
#ifndef KXPOST_TESTS_TESTUTIL_H_
#define KXPOST_TESTS_TESTUTIL_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/msginfo.h"
#include "env/env.h"

namespace kx {

// A fresh directory under $TMPDIR (or /tmp), mode 0700, removed with its
// contents, folders a test made read-only or unreadable included.
class scratchdir {
 public:
  scratchdir();
  ~scratchdir();
  scratchdir(const scratchdir&) = delete;
  scratchdir& operator=(const scratchdir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// An account folder with an empty OUTBOX.FLD inside a scratch directory.
struct account {
  scratchdir dir;
  std::string path = dir / "account";
  std::string outbox = path + "/OUTBOX.FLD";
  account();
  std::string file(std::string_view name) const { return outbox + "/" + std::string(name); }
  std::vector<std::string> messages() const;
};

// Names in an outbox that start with "SZ", sorted.
std::vector<std::string> messagesin(const std::string& outbox);

// The fields of an index record, split at 0xDE; what follows the last
// terminator (the record's CR LF) is the last element.
std::vector<std::string> recordfields(const std::string& record);

// The records of an index, each without its CR LF.
std::vector<std::string> recordsof(const std::string& bag);

// text with each '|' turned into 0xDE, the index's field terminator, so that
// records in tests read as they are documented.
std::string de(std::string_view text);

std::string readfile(const std::string& path);
void writefile(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);

// A configuration file for kxsendmail and the import, mode 0644 whatever
// the umask: they read no file that group or others may change.
void writeconfig(const std::string& path, std::string_view text);

struct runresult {
  int status = 0;  // the exit status as the program returned it: -1 for 255
  int signal = 0;  // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs program (the path of a built executable) with args (argument 0 is
// added) and input on standard input from a file; standard output and error
// go to files, read back into the result. inchild, when given, runs
// in the child just before exec (to drop privileges, set limits, ...). A
// child that cannot exec says why on its standard error and exits 127.
runresult runprogram(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                     const std::function<void()>& inchild = {});

// runprogram with standard output on a terminal of its own, columns wide
// (0: a terminal that does not say how wide it is): a pseudo-terminal in raw
// mode, so that the bytes written arrive as they are, without a CR added
// before each LF. Standard input is empty and standard error goes to a
// file; out holds what the terminal received.
runresult runonterminal(const std::string& program, const std::vector<std::string>& args, unsigned short columns,
                        const std::function<void()>& inchild = {});

// runprogram for the built kxpost.
runresult runkxpost(const std::vector<std::string>& args, std::string_view input,
                    const std::function<void()>& inchild = {});

// The path of the built kxpost.
const char* kxpostpath();

// A run that goes on while the test acts on it: its standard input is a pipe
// the test writes to, its standard output and error go to files. A run still going
// when the object goes is killed and reaped, so no test leaves one behind.
class spawned {
 public:
  // A run of the built kxpost.
  explicit spawned(const std::vector<std::string>& args, const std::function<void()>& inchild = {});
  // A run of program, the path of any built executable.
  spawned(const std::string& program, const std::vector<std::string>& args, const std::function<void()>& inchild = {});
  ~spawned();
  spawned(const spawned&) = delete;
  spawned& operator=(const spawned&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of bytes to the run's standard input; false when it cannot
  // (the run has gone).
  bool write(std::string_view bytes);
  // Ends the run's standard input.
  void closeinput();
  // Waits for the run to end; after timeoutseconds it is killed with SIGKILL
  // (and the result shows that signal).
  runresult wait(int timeoutseconds);

 private:
  scratchdir io_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Runs of a built program as a user whom file permissions stop, for tests of
// what a program does when it may not create, read or write a file.
//
// As root, permissions stop nothing, so each run becomes uid and gid 65534
// (nobody) with no supplementary groups. That user may not reach the build
// tree (a checkout under /root, mode 0700), so the program is run from a
// copy in a scratch directory every user can enter; it must therefore need
// nothing from the build tree at run time. Such a run reaches only what the
// test opens to it: a scratchdir is made mode 0700, so chmod it and the
// folders below it that the run must enter, and the files it must write.
//
// As anyone else the test's own user is such a user already: runs go
// unchanged, and the test sets permissions that stop itself; chmod works for
// the owner of a file, so the same steps (make FOLDER.BAG writable, then the
// outbox read-only) test the same thing in both settings.
//
// Where neither works (root that may not change user, a $TMPDIR that uid
// 65534 cannot enter), whynot() says why, and the test skips:
//
//   unprivileged user;                      // or unprivileged user(otherpath)
//   if (!user.whynot().empty()) GTEST_SKIP() << user.whynot();
//   runresult r = user.run({a.path, "A", "a@x"}, input);
//   spawned run(user.program(), args, user.inchild());   // a run to act on
class unprivileged {
 public:
  // program: the path of the built executable to run.
  explicit unprivileged(const std::string& program = kxpostpath());
  unprivileged(const unprivileged&) = delete;
  unprivileged& operator=(const unprivileged&) = delete;

  // Empty when runs can be made; else why not, to say with GTEST_SKIP.
  const std::string& whynot() const { return why_; }
  // Whether runs change user: true when the test runs as root.
  bool changesuser() const { return changes_; }
  // The user and group the runs have (65534, or the test's own).
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // What to execute: the reachable copy as root, else the program itself.
  const std::string& program() const { return program_; }
  // For runprogram or spawned: becomes the user (as root), then calls also.
  // A child that cannot change user says why and exits 126.
  std::function<void()> inchild(const std::function<void()>& also = {}) const;
  // runprogram(program(), args, input, inchild(also)).
  runresult run(const std::vector<std::string>& args, std::string_view input,
                const std::function<void()>& also = {}) const;

 private:
  std::optional<scratchdir> copydir_;  // as root, where the copy is
  std::string program_;
  std::string why_;
  bool changes_;
  uid_t uid_;
  gid_t gid_;
};

// Polls until ready() or timeoutseconds have passed; returns ready().
bool waitfor(const std::function<bool()>& ready, int timeoutseconds);

// The lock filing runs take on FOLDER.BAG, held by the test as another
// process would hold it.
class heldlock {
 public:
  explicit heldlock(const std::string& path);
  ~heldlock();
  heldlock(const heldlock&) = delete;
  heldlock& operator=(const heldlock&) = delete;
  bool locked() const { return locked_; }
  void release();

 private:
  int fd_;
  bool locked_ = false;
};

// Message i of a batch the tests file through the core: from A <a@x> to
// b@x, with subject "message i".
msginfo numbered(int i);

// The operating system as the tests' own calls into the core see it.
env& testenv();

// Opens path for writing with flags added (O_CREAT, O_EXCL, O_TRUNC) into
// out; returns 0 or the errno.
int openout(outfile& out, const std::string& path, int flags);

// A descriptor the test opened, as a file of the seam it does not own.
std::unique_ptr<file> borrowed(int fd);

// For a child: the fault library preloaded with these rules (see
// faultshim.cc), its log of calls in logpath.
std::function<void()> withfaults(const std::string& rules, const std::string& logpath);

// Whether the run has closed its message file (and so has gone on to the index).
bool closedmessage(pid_t pid);

// Whether the run sleeps in poll(2): for kxpost and kxoutbox clean, which
// poll only while they wait for input or for the lock, that it waits.
bool waitsinpoll(pid_t pid);

}  // namespace kx

#endif  // KXPOST_TESTS_TESTUTIL_H_
