// Runs of the built kxpost that go wrong on purpose: full disks, file-size
// limits, signals, a lock held by someone else, concurrent runs on one
// outbox, unreadable input and input no mail client would write. What every
// test asks is the same: a run either exits 0 with the whole message and its
// whole record filed, or fails with one line on standard error, no message
// file and FOLDER.BAG exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "env/interrupts.h"
#include "testutil.h"

namespace kx {

namespace {

constexpr std::string_view fromname = "Ann Example";
constexpr std::string_view fromaddr = "ann@example.org";
constexpr int failed = -4;

// A run that hangs is a failure, never a stuck CI job.
constexpr int runlimit = 60;

std::vector<std::string> argsfor(const std::string& accountpath) {
  return {accountpath, std::string(fromname), std::string(fromaddr)};
}

std::string input(std::string_view subject, std::string_view body) {
  return "To: bob@example.org\nSubject: " + std::string(subject) + "\nX-mailer: any\n" + std::string(body);
}

// The body as it must be stored: each CR LF, lone CR and lone LF becomes CR LF.
std::string stored(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      out += "\r\n";
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  return out;
}

// The message file kxpost must write for input(subject, body).
std::string filed(std::string_view subject, std::string_view body) {
  return "From: " + std::string(fromname) + " <" + std::string(fromaddr) +
         ">\r\nTo: bob@example.org\r\nSubject: " + stored(subject) + "\r\nX-mailer: Tandu Korvex 1.1\r\n" +
         stored(body);
}

// FOLDER.BAG split into records of eleven fields. A record that is not
// whole (a field cut short, no CR LF after the eleventh) fails the test.
std::vector<std::vector<std::string>> records(const std::string& bag) {
  std::vector<std::vector<std::string>> all;
  std::size_t at = 0;
  while (at < bag.size()) {
    std::vector<std::string> fields;
    for (int i = 0; i < 11; ++i) {
      std::size_t end = bag.find('\xDE', at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "record " << all.size() << " cut short in field " << i;
        return all;
      }
      fields.push_back(bag.substr(at, end - at));
      at = end + 1;
    }
    if (bag.compare(at, 2, "\r\n") != 0) {
      ADD_FAILURE() << "record " << all.size() << " not ended by CR LF";
      return all;
    }
    at += 2;
    all.push_back(fields);
  }
  return all;
}

constexpr int subjectfield = 4;
constexpr int sizefield = 9;
constexpr int namefield = 10;

// The size field a message file calls for: its characters with each CR LF
// counted once, less the one the From line has never counted.
std::string sizefor(const std::string& message) {
  if (message.empty()) return "1K";
  std::int64_t breaks = 0;
  for (std::size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at + 2)) ++breaks;
  std::int64_t size = static_cast<std::int64_t>(message.size()) - breaks - 1;
  std::int64_t k = (size + 512) / 1024;
  return std::to_string(k == 0 ? 1 : k) + "K";
}

std::string somerecords() {
  std::string bag;
  for (std::string_view name : {"SZOLD001", "SZOLD002"}) {
    bag += de("3|0|126-01-02|03:04:05|old|x@y|x@y|a@b|A|1K|" + std::string(name) + "|\r\n");
  }
  return bag;
}

std::string bagpath(const std::string& outbox) { return outbox + "/FOLDER.BAG"; }

bool onerror(const std::string& err) { return !err.empty() && err.find('\n') == err.size() - 1; }

std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The one line of a failure that names the message file.
std::regex messageerror(const std::string& outbox, std::string_view verb, std::string_view reason) {
  return std::regex("cant " + std::string(verb) + " file \\[" + literal(outbox) +
                    "/SZ[0-9A-Z]{6}\\]: " + std::string(reason) + "\n");
}

// What a failed run must leave: -4, one line, no message file, the index as
// found (not looked at when it is a device that cannot be read back).
void expectundone(const runresult& r, const std::string& outbox, const std::optional<std::string>& bagbefore) {
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, failed);
  EXPECT_TRUE(onerror(r.err)) << r.err;
  EXPECT_EQ(messagesin(outbox), std::vector<std::string>());
  if (bagbefore) {
    EXPECT_EQ(readfile(bagpath(outbox)), *bagbefore);
  }
}

// Every run is bounded: one that hangs dies of SIGALRM and fails its test.
std::function<void()> bounded(const std::function<void()>& also = {}) {
  return [also] {
    ::alarm(runlimit);
    if (also) also();
  };
}

// What a good run must leave: 0, silence, one more record naming a file that
// holds exactly `message`.
void expectfiled(const runresult& r, const std::string& outbox, const std::string& bagbefore,
                 const std::optional<std::string>& message) {
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string bag = readfile(bagpath(outbox));
  ASSERT_EQ(bag.compare(0, bagbefore.size(), bagbefore), 0) << "earlier records changed";
  auto added = records(bag.substr(bagbefore.size()));
  ASSERT_EQ(added.size(), 1u);
  std::string file = readfile(outbox + "/" + added[0][namefield]);
  EXPECT_TRUE(exists(outbox + "/" + added[0][namefield]));
  EXPECT_EQ(added[0][sizefield], sizefor(file));
  if (message) {
    EXPECT_TRUE(file == *message) << "message file differs: " << file.size() << " bytes, expected " << message->size();
  }
}

// A tmpfs mounted for one test and unmounted when it ends, however it ends.
class tmpfs {
 public:
  tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    if (::geteuid() != 0) {
      why_ = "needs root to mount a tmpfs";
    } else if (::mount("kxpost-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
  }
  ~tmpfs() {
    if (why_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  tmpfs(const tmpfs&) = delete;
  tmpfs& operator=(const tmpfs&) = delete;
  // Empty when mounted; else why not.
  const std::string& whynot() const { return why_; }

 private:
  std::string dir_;
  std::string why_;
};

// An account folder with its outbox on a fresh small tmpfs.
struct smallaccount {
  scratchdir dir;
  tmpfs fs;
  std::string path = dir / "account";
  std::string outbox = path + "/OUTBOX.FLD";
  explicit smallaccount(const std::string& options) : fs(dir.path(), options) {
    if (fs.whynot().empty()) std::filesystem::create_directories(outbox);
  }
};

// Uses up the tmpfs's inodes with empty files; returns the last one made.
std::string useinodes(const std::string& dir) {
  std::string last;
  for (int i = 0; i < 10000; ++i) {
    std::string path = dir + "/fill" + std::to_string(i);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) break;
    ::close(fd);
    last = path;
  }
  return last;
}

std::string randombytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// --- Write failures -------------------------------------------------------

// A run with faults injected, and the calls the library saw on the files
// its rules name. Empty calls mean the library never came into play (a
// statically linked kxpost): the caller skips.
struct faultrun {
  runresult result;
  std::string calls;
};

faultrun runwithfaults(const account& a, const std::string& rules) {
  scratchdir logdir;
  std::string log = logdir / "calls";
  runresult r = runkxpost(argsfor(a.path), input("hello", "body\n"), bounded(withfaults(rules, log)));
  return {r, readfile(log)};
}

constexpr const char* noshim = "kxpost is linked statically: a preloaded library cannot reach its calls";

// What the fake file system proves of the core's order must hold for the
// calls the built program really makes: the message file synced, then its
// name (the outbox), before the record is written, and the record synced.
TEST(CallOrder, TheRealRunMakesItsMessageDurableBeforeItsRecord) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  // Rules that never fire (0 times) only log the calls on the files they name.
  faultrun f = runwithfaults(a, "fsync:SZ*:EIO:0,fsync:OUTBOX.FLD:EIO:0,fsync:FOLDER.BAG:EIO:0");
  ASSERT_NE(f.calls, "") << "the fault library never came into play: " << noshim;
  ASSERT_EQ(f.result.status, 0) << f.result.err;
  std::vector<std::string> calls;
  for (std::size_t at = 0; at < f.calls.size();) {
    std::size_t end = f.calls.find('\n', at);
    std::string line = f.calls.substr(at, end - at);
    if (line.starts_with("fsync SZ")) line = "fsync SZ";
    if (line.starts_with("write SZ")) line = "write SZ";
    if (line.starts_with("fsync") || line == "write FOLDER.BAG") calls.push_back(line);
    at = end + 1;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync SZ", "fsync OUTBOX.FLD", "write FOLDER.BAG", "fsync FOLDER.BAG"}));
}

TEST(WriteFailure, IndexThatTakesNoRecordFailsAndTakesTheMessageBack) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  faultrun f = runwithfaults(a, "write:FOLDER.BAG:ENOSPC");
  if (f.calls.empty()) GTEST_SKIP() << noshim;
  expectundone(f.result, a.outbox, somerecords());
  EXPECT_EQ(f.result.err, "cant write file [" + bagpath(a.outbox) + "]: No space left on device\n");
}

// The cut that takes a record back is synced too: a power cut after the
// failed run must not bring the record back.
TEST(WriteFailure, RecordTakenBackAfterAFailedSyncIsSyncedAgain) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  faultrun f = runwithfaults(a, "fsync:FOLDER.BAG:EIO:1");
  if (f.calls.empty()) GTEST_SKIP() << noshim;
  expectundone(f.result, a.outbox, somerecords());
  EXPECT_EQ(f.result.err, "cant sync file [" + bagpath(a.outbox) + "]: Input/output error\n");
  // Opened twice: a run first tries to create the index, to give a new one its mode.
  EXPECT_EQ(f.calls,
            "open FOLDER.BAG\nopen FOLDER.BAG\nwrite FOLDER.BAG\nfsync FOLDER.BAG\nftruncate FOLDER.BAG\nfsync "
            "FOLDER.BAG\n");
}

// When the record cannot be taken back, it may stay: the message file it
// names must stay too, and the caller is told to look before trying again.
TEST(WriteFailure, RecordThatCannotBeTakenBackKeepsItsMessageAndEndsMinus6) {
  const char* rules[] = {"fsync:FOLDER.BAG:EIO,ftruncate:FOLDER.BAG:EIO", "fsync:FOLDER.BAG:EIO"};
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    account a;
    writefile(bagpath(a.outbox), somerecords());
    faultrun f = runwithfaults(a, rule);
    if (f.calls.empty()) GTEST_SKIP() << noshim;
    EXPECT_EQ(f.result.status, -6);
    EXPECT_TRUE(onerror(f.result.err)) << f.result.err;
    EXPECT_NE(f.result.err.find("the record could not be taken back"), std::string::npos) << f.result.err;
    EXPECT_NE(f.result.err.find("was kept so that no record names a missing file"), std::string::npos) << f.result.err;
    ASSERT_EQ(a.messages().size(), 1u);
    EXPECT_EQ(readfile(a.file(a.messages()[0])), filed("hello", "body\n"));
  }
}

TEST(WriteFailure, MessageFileThatCannotBeRemovedIsNamedInTheLine) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  faultrun f = runwithfaults(a, "write:FOLDER.BAG:ENOSPC,unlinkat:SZ*:EIO");
  if (f.calls.empty()) GTEST_SKIP() << noshim;
  EXPECT_EQ(f.result.status, failed);
  EXPECT_EQ(readfile(bagpath(a.outbox)), somerecords());
  ASSERT_EQ(a.messages().size(), 1u);
  EXPECT_EQ(f.result.err, "cant write file [" + bagpath(a.outbox) + "]: No space left on device; cant remove file [" +
                              a.file(a.messages()[0]) + "]: Input/output error\n");
}

TEST(WriteFailure, MessageLargerThanTheDiskFailsAndLeavesTheIndexAsFound) {
  smallaccount a("size=1m,nr_inodes=64");
  if (!a.fs.whynot().empty()) GTEST_SKIP() << a.fs.whynot();
  writefile(bagpath(a.outbox), somerecords());
  runresult r = runkxpost(argsfor(a.path), input("big", std::string(3 << 20, 'x') + "\n"), bounded());
  expectundone(r, a.outbox, somerecords());
  EXPECT_TRUE(std::regex_match(r.err, messageerror(a.outbox, "write", "No space left on device"))) << r.err;
}

// No inode left for the message file: -3 and its exact line. FOLDER.BAG was
// opened first, so it stays, created empty when it was missing.
TEST(WriteFailure, NoInodeForTheMessageFileEndsMinusThreeAndKeepsTheIndex) {
  struct testcase {
    const char* name;
    std::optional<std::string> bag;  // FOLDER.BAG before the run, or none
  };
  const testcase cases[] = {{"index with records", somerecords()}, {"no index yet", std::nullopt}};
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    smallaccount a("size=1m,nr_inodes=16");
    if (!a.fs.whynot().empty()) GTEST_SKIP() << a.fs.whynot();
    if (c.bag) writefile(bagpath(a.outbox), *c.bag);
    std::string last = useinodes(a.dir.path());
    ASSERT_FALSE(last.empty());
    // Room for FOLDER.BAG to be created, and for nothing after it.
    if (!c.bag) {
      ASSERT_EQ(::unlink(last.c_str()), 0);
    }

    runresult r = runkxpost(argsfor(a.path), input("hello", "body\n"), bounded());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, -3);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("cant open file \\[" + literal(a.outbox) + "/SZ[0-9A-Z]{6}\\]: No space left on device\n")))
        << r.err;
    EXPECT_EQ(messagesin(a.outbox), std::vector<std::string>());
    EXPECT_TRUE(exists(bagpath(a.outbox)));
    EXPECT_EQ(readfile(bagpath(a.outbox)), c.bag.value_or(""));
  }
}

// For a child: files may grow to `bytes` and no further.
std::function<void()> filesizelimit(rlim_t bytes) {
  return [bytes] {
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::perror("cannot limit the file size");
      _exit(126);
    }
  };
}

// SIGXFSZ is ignored, so the limit is a write error, not a death by signal.
TEST(WriteFailure, FileSizeLimitOnTheMessageFailsCleanly) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  runresult r =
      runkxpost(argsfor(a.path), input("big", std::string(1 << 20, 'x') + "\n"), bounded(filesizelimit(64 * 1024)));
  expectundone(r, a.outbox, somerecords());
  EXPECT_TRUE(std::regex_match(r.err, messageerror(a.outbox, "write", "File too large"))) << r.err;
}

// The record's write starts and is cut short by the limit: what was written
// of it must go again.
TEST(WriteFailure, RecordCutShortByTheFileSizeLimitIsTakenBackOut) {
  account a;
  std::string before = somerecords();
  before += std::string(4096 - before.size() - 10, 'z');  // ten bytes short of the limit
  writefile(bagpath(a.outbox), before);
  runresult r = runkxpost(argsfor(a.path), input("hello", "body\n"), bounded(filesizelimit(4096)));
  expectundone(r, a.outbox, before);
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex("cant write file \\[" + literal(bagpath(a.outbox)) + "\\]: File too large\n")))
      << r.err;
}

// SIGPIPE is ignored: a closed pipe as standard error must not kill the run
// before it has taken its message file back.
TEST(WriteFailure, ClosedPipeOnStandardErrorDoesNotKillTheRun) {
  account a;
  auto closedpipe = [] {
    int fds[2];
    if (::pipe(fds) != 0) _exit(126);
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
  };
  auto limited = filesizelimit(4096);
  runresult r = runkxpost(argsfor(a.path), input("big", std::string(1 << 20, 'x') + "\n"), bounded([&] {
                            closedpipe();
                            limited();
                          }));
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, failed);
  EXPECT_EQ(messagesin(a.outbox), std::vector<std::string>());
}

// A run started with standard error closed must not find FOLDER.BAG on
// descriptor 2, or its failure line lands in the index.
TEST(WriteFailure, FailureWithStandardErrorClosedLeavesTheIndexAsFound) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  auto closedstderr = [] {
    filesizelimit(64 * 1024)();
    ::close(2);
  };
  runresult r = runkxpost(argsfor(a.path), input("big", std::string(1 << 20, 'x') + "\n"), bounded(closedstderr));
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, failed);
  EXPECT_EQ(messagesin(a.outbox), std::vector<std::string>());
  EXPECT_EQ(readfile(bagpath(a.outbox)), somerecords());
}

// --- Standard input -------------------------------------------------------

TEST(InputFailure, ReadErrorOnStandardInputIsAFailureNotAnEnd) {
  struct testcase {
    const char* name;
    int flags;       // how the replacement standard input is opened; -1: closed
    bool directory;  // a directory instead of a file
    const char* reason;
  };
  const testcase cases[] = {
      {"directory", O_RDONLY | O_DIRECTORY, true, "Is a directory"},
      {"opened write-only", O_WRONLY, false, "Bad file descriptor"},
      {"closed", -1, false, "Bad file descriptor"},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    account a;
    writefile(bagpath(a.outbox), somerecords());
    std::string target = c.directory ? a.dir.path() : a.dir / "input";
    if (!c.directory) writefile(target, input("hello", "body\n"));
    auto replace = [&] {
      if (c.flags == -1) {
        ::close(0);
        return;
      }
      int fd = ::open(target.c_str(), c.flags);
      if (fd < 0 || ::dup2(fd, 0) < 0) _exit(126);
    };
    runresult r = runkxpost(argsfor(a.path), "", bounded(replace));
    expectundone(r, a.outbox, somerecords());
    EXPECT_EQ(r.err, "cant read file [standard input]: " + std::string(c.reason) + "\n");
  }
}

// End of input in the middle of the body is where the message ends.
TEST(InputFailure, WriterThatStopsEarlyFilesWhatItWrote) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  std::string part = "first line\nsecond line, cut sh";
  spawned run(argsfor(a.path));
  ASSERT_TRUE(run.write(input("early", part)));
  run.closeinput();
  expectfiled(run.wait(runlimit), a.outbox, somerecords(), filed("early", part));
}

// --- Signals --------------------------------------------------------------

// Whether some other process holds a lock on path that would stop a writer.
bool lockedbyother(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  if (fd >= 0) ::close(fd);
  return held;
}

std::string signame(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

TEST(Signals, InterruptBeforeTheRecordLeavesTheOutboxAsAFailureDoes) {
  enum class stage { header, body, lock };
  struct testcase {
    const char* name;
    stage when;
  };
  const testcase stages[] = {
      {"while waiting for the header", stage::header},
      {"in the middle of the body", stage::body},
      {"while waiting for the lock", stage::lock},
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const testcase& c : stages) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + c.name);
      account a;
      writefile(bagpath(a.outbox), somerecords());
      std::optional<heldlock> lock;
      if (c.when == stage::lock) lock.emplace(bagpath(a.outbox));
      spawned run(argsfor(a.path));
      ASSERT_TRUE(waitfor([&] { return a.messages().size() == 1; }, runlimit));
      std::string message = a.file(a.messages()[0]);

      if (c.when == stage::body) {
        // More than a buffer's worth, so that some of it is on disk.
        ASSERT_TRUE(run.write(input("cut", std::string(200 * 1024, 'b'))));
        std::error_code ec;
        ASSERT_TRUE(waitfor([&] { return std::filesystem::file_size(message, ec) > 0 && !ec; }, runlimit));
      }
      if (c.when == stage::lock) {
        ASSERT_TRUE(lock->locked());
        ASSERT_TRUE(run.write(input("cut", "body\n")));
        run.closeinput();
        ASSERT_TRUE(waitfor([&] { return closedmessage(run.pid()); }, runlimit));
      }
      ASSERT_EQ(::kill(run.pid(), sig), 0);
      runresult r = run.wait(runlimit);
      expectundone(r, a.outbox, somerecords());
      EXPECT_EQ(r.err, std::string(kxpostpath()) + ": interrupted by " + signame(sig) + "; nothing was filed\n");
    }
  }
}

// A run started with SIGHUP ignored (nohup) must not be stopped by it.
TEST(Signals, SignalIgnoredAtStartStaysIgnored) {
  account a;
  spawned run(argsfor(a.path), [] { ::signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(waitfor([&] { return a.messages().size() == 1; }, runlimit));
  ASSERT_EQ(::kill(run.pid(), SIGHUP), 0);
  ASSERT_TRUE(run.write(input("nohup", "still here\n")));
  run.closeinput();
  expectfiled(run.wait(runlimit), a.outbox, "", filed("nohup", "still here\n"));
}

// Once a job is durable its run holds signals until it exits: a SIGTERM,
// SIGHUP or SIGPIPE that comes after the interrupts object is gone is then
// dropped at exit, where the default action would have ended the process
// with a failure the caller reads as "not done".
TEST(Signals, HeldUntilExitTheyOutliveTheObjectThatHeldThem) {
  for (bool held : {true, false}) {
    for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
      SCOPED_TRACE(std::string(held ? "held until exit, " : "released, ") + ::strsignal(sig));
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        {
          interrupts signals;
          if (held) signals.holduntilexit();
        }
        ::raise(sig);
        ::_exit(0);
      }
      int wstatus = 0;
      ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
      if (held) {
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
      } else {
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
      }
    }
  }
}

// A main holds signals before anything else and decides later what it
// does with them: one that came meanwhile is seen by an object made under
// it (a subcommand's own), ends that object's wait, and, for a run that
// lets them go, takes its usual course then.
TEST(Signals, HeldFromMainsFirstStepTheyReachALaterObjectOrTheirUsualEnd) {
  enum class then { inner, innerwait, letgo };
  for (then t : {then::inner, then::innerwait, then::letgo}) {
    SCOPED_TRACE(static_cast<int>(t));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      interrupts outer(interrupts::watching::later);
      if (t == then::innerwait) {
        outer.watch();
        interrupts inner;
        ::alarm(10);  // a wait the signal does not end fails by SIGALRM
        pid_t parent = ::getpid();
        if (::fork() == 0) {
          ::usleep(100 * 1000);
          ::kill(parent, SIGTERM);
          ::_exit(0);
        }
        ::_exit(!inner.wait(nullptr, nullptr) && inner.what() == "SIGTERM" ? 3 : 4);
      }
      ::raise(SIGTERM);
      if (t == then::letgo) {
        outer.letgo();
        ::_exit(5);
      }
      interrupts inner;
      ::_exit(inner.pending() && inner.what() == "SIGTERM" ? 3 : 4);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    if (t == then::letgo) {
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM) << wstatus;
    } else {
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 3) << wstatus;
    }
  }
}

// --- The lock on FOLDER.BAG ----------------------------------------------

TEST(Lock, IsNotHeldWhileStandardInputIsRead) {
  account a;
  writefile(bagpath(a.outbox), "");
  spawned run(argsfor(a.path));
  ASSERT_TRUE(waitfor([&] { return a.messages().size() == 1; }, runlimit));
  ASSERT_TRUE(run.write(input("slow", "half of it\n")));
  EXPECT_FALSE(lockedbyother(bagpath(a.outbox)));
  ASSERT_TRUE(run.write("the rest\n"));
  run.closeinput();
  expectfiled(run.wait(runlimit), a.outbox, "", filed("slow", "half of it\nthe rest\n"));
}

TEST(Lock, WaitForALockNeverReleasedEndsInAFailureNamingTheIndex) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  heldlock lock(bagpath(a.outbox));
  ASSERT_TRUE(lock.locked());
  runresult r = runkxpost(argsfor(a.path), input("hello", "body\n"), bounded());
  expectundone(r, a.outbox, somerecords());
  EXPECT_EQ(r.err, "cant lock file [" + bagpath(a.outbox) + "]: still locked by another run after 10 seconds\n");
}

TEST(Lock, RunWaitsForALockReleasedSoon) {
  account a;
  writefile(bagpath(a.outbox), somerecords());
  heldlock lock(bagpath(a.outbox));
  ASSERT_TRUE(lock.locked());
  spawned run(argsfor(a.path));
  ASSERT_TRUE(run.write(input("waited", "body\n")));
  run.closeinput();
  ASSERT_TRUE(waitfor([&] { return closedmessage(run.pid()); }, runlimit));
  ::sleep(1);
  lock.release();
  expectfiled(run.wait(runlimit), a.outbox, somerecords(), filed("waited", "body\n"));
}

// --- Concurrent runs ------------------------------------------------------

TEST(Concurrency, RunsOnOneOutboxEachFileTheirOwnMessageAndWholeRecord) {
  constexpr int runs = 40;
  account a;
  std::vector<std::string> bodies;
  for (int i = 0; i < runs; ++i) {
    std::string line = "line of run " + std::to_string(i) + "\n";
    std::string body;
    // Up to about 55 KiB, so that each whole input fits in its pipe.
    while (body.size() < static_cast<std::size_t>(i) * 1400) body += line;
    bodies.push_back(body);
  }
  auto subject = [](int i) { return "run " + std::to_string(i); };

  std::vector<std::unique_ptr<spawned>> started;
  for (int i = 0; i < runs; ++i) {
    started.push_back(std::make_unique<spawned>(argsfor(a.path)));
    ASSERT_TRUE(started.back()->write(input(subject(i), bodies[i])));
  }
  // All inputs end at once, so the runs meet at the index.
  for (auto& run : started) run->closeinput();
  for (int i = 0; i < runs; ++i) {
    runresult r = started[i]->wait(runlimit);
    EXPECT_EQ(r.signal, 0) << "run " << i;
    EXPECT_EQ(r.status, 0) << "run " << i;
    EXPECT_EQ(r.err, "") << "run " << i;
  }

  auto all = records(readfile(bagpath(a.outbox)));
  ASSERT_EQ(all.size(), static_cast<std::size_t>(runs));
  std::set<std::string> names;
  std::set<std::string> subjects;
  for (const auto& rec : all) {
    names.insert(rec[namefield]);
    subjects.insert(rec[subjectfield]);
    int i = 0;
    while (i < runs && subject(i) != rec[subjectfield]) ++i;
    ASSERT_LT(i, runs) << "unknown subject " << rec[subjectfield];
    std::string file = readfile(a.file(rec[namefield]));
    EXPECT_TRUE(file == filed(subject(i), bodies[i])) << rec[namefield] << " does not hold " << subject(i);
    EXPECT_EQ(rec[sizefield], sizefor(file));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(runs));
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(runs));
  EXPECT_EQ(a.messages().size(), static_cast<std::size_t>(runs));
}

// --- Input no mail client would write --------------------------------------

TEST(BadInput, IsFiledWithoutCrashOrDamage) {
  const std::string binary = randombytes(1 << 20, 7);
  const std::string longline(4 << 20, 'h');
  const std::string hugeline(64 << 20, 'b');
  struct testcase {
    const char* name;
    std::string input;
    std::optional<std::string> message;  // the file it must give, when cheap to say
  };
  const testcase cases[] = {
      {"header, then a binary body", input("bin", binary), filed("bin", binary)},
      {"a 4 MiB header line that is dropped", "X-Long: " + longline + "\n" + input("s", "body\n"),
       filed("s", "body\n")},
      {"a 4 MiB Subject", input(longline, "body\n"), filed(longline, "body\n")},
      {"a body line of 64 MiB", input("s", hugeline + "\n"), filed("s", hugeline + "\n")},
      {"header, then a body of CRs", input("s", std::string(100000, '\r')), filed("s", std::string(100000, '\r'))},
      {"NUL bytes in the kept header lines", std::string("To: a\0b\nSubject: x\0y\nX-mailer:\nz\n", 33), std::nullopt},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    account a;
    runresult r = runkxpost(argsfor(a.path), c.input, bounded());
    expectfiled(r, a.outbox, "", c.message);
  }
}

struct namedinput {
  const char* name;
  std::string input;
};

// Input whose header block never ends is refused: -5, one line, nothing left.
TEST(BadInput, ThatNeverEndsItsHeaderBlockIsRefusedAndLeavesNothing) {
  const namedinput cases[] = {
      {"random binary with NULs", randombytes(1 << 20, 7)},
      {"no line break at all", std::string(1 << 20, 'a')},
      {"a Subject line as the whole input", "Subject: hi"},
      {"nothing but CRs", std::string(1 << 20, '\r')},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name);
    account a;
    writefile(bagpath(a.outbox), somerecords());
    runresult r = runkxpost(argsfor(a.path), in, bounded());
    EXPECT_EQ(r.status, -5);
    EXPECT_TRUE(onerror(r.err)) << r.err;
    EXPECT_EQ(messagesin(a.outbox), std::vector<std::string>());
    EXPECT_EQ(readfile(bagpath(a.outbox)), somerecords());
  }
}

TEST(BadInput, FieldsOfTheRecordHoldNoBreakingBytes) {
  account a;
  runresult r =
      runkxpost(argsfor(a.path), std::string("To: a\0b\xDE\nSubject: x\0y\xDE\rz\nX-mailer:\n", 35), bounded());
  expectfiled(r, a.outbox, "", std::nullopt);
  auto all = records(readfile(bagpath(a.outbox)));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][subjectfield], "xyz");
  EXPECT_EQ(all[0][5], "ab");
}

// --- What others can plant in the outbox ----------------------------------

// Whoever can write in OUTBOX.FLD could put a link, a hard link or a FIFO in
// place of FOLDER.BAG: the run must neither write through it nor hang on
// it, and must say why it stopped.
TEST(PlantedFiles, IndexThatIsNotARegularFileOfItsOwnIsRefusedWithMinus2) {
  scratchdir elsewhere;
  const std::string target = elsewhere / "victim";
  struct plantcase {
    const char* what;
    std::function<void(const std::string&)> plant;
    const char* reason;
  };
  const plantcase cases[] = {
      {"a symbolic link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       "is a symbolic link"},
      {"a link to nowhere",
       [&](const std::string& p) { ASSERT_EQ(::symlink((elsewhere / "none").c_str(), p.c_str()), 0); },
       "is a symbolic link"},
      {"a hard link", [&](const std::string& p) { ASSERT_EQ(::link(target.c_str(), p.c_str()), 0); },
       "has other links"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "not a regular file"},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
  };
  for (const plantcase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    writefile(target, "not an index\n");
    c.plant(bagpath(a.outbox));
    runresult r = runkxpost(argsfor(a.path), input("planted", "body\n"), bounded());
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.err, "cant open file [" + bagpath(a.outbox) + "]: " + c.reason + "\n");
    EXPECT_EQ(readfile(target), "not an index\n");
    EXPECT_TRUE(a.messages().empty());
    std::filesystem::remove(target);
  }
}

TEST(PlantedFiles, SettingsFileThatIsALinkIsLeftAloneWithItsTarget) {
  scratchdir elsewhere;
  const std::string target = elsewhere / "victim";
  const std::string content = std::string(60, 'r') + "\r\n";
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    account a;
    writefile(target, content);
    std::string ini = a.file("FOLDER.INI");
    ASSERT_EQ(hard ? ::link(target.c_str(), ini.c_str()) : ::symlink(target.c_str(), ini.c_str()), 0);
    runresult r = runkxpost(argsfor(a.path), input("ini", "body\n"), bounded());
    expectfiled(r, a.outbox, "", filed("ini", "body\n"));
    EXPECT_EQ(readfile(target), content);
    std::filesystem::remove(target);
  }
}

// A FIFO in place of FOLDER.BAG used to hold the run in open(), where only
// SIGKILL ended it; now nothing waits there, and a signal sent while the
// input is stuck ends the run at once.
TEST(PlantedFiles, NoMomentOfTheRunWaitsForMoreThanASignal) {
  account a;
  ASSERT_EQ(::mkfifo(bagpath(a.outbox).c_str(), 0666), 0);
  spawned fifo(argsfor(a.path));
  runresult r = fifo.wait(runlimit);
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, -2);

  account b;
  spawned stuck(argsfor(b.path));
  ASSERT_TRUE(waitfor([&] { return b.messages().size() == 1; }, runlimit));
  ASSERT_TRUE(stuck.write("To: x@y\nSubj"));
  ASSERT_EQ(::kill(stuck.pid(), SIGTERM), 0);
  r = stuck.wait(runlimit);
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.status, failed);
  EXPECT_EQ(r.err, std::string(kxpostpath()) + ": interrupted by SIGTERM; nothing was filed\n");
  EXPECT_TRUE(b.messages().empty());
}

// --- Run by root --------------------------------------------------------------

// Cron and system services run mail commands as root: the files must still
// belong to the outbox's owner, who runs the mail client, and a link planted
// in the outbox must reach no more than that owner could. The account lies
// in the test's private scratch directory, which the owner cannot enter:
// the run reaches the outbox before it gives up root.
TEST(RunByRoot, FilesAsTheOwnerOfTheOutbox) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t owner = 65534;
  account a;
  ASSERT_EQ(::chown(a.outbox.c_str(), owner, owner), 0);
  scratchdir elsewhere;
  const std::string rootfile = elsewhere / "rootfile";
  const std::string content = std::string(60, 'r') + "\r\n";
  writefile(rootfile, content);
  ::chmod(rootfile.c_str(), 0666);  // even a file the owner could write is not reached through a link
  ASSERT_EQ(::symlink(rootfile.c_str(), a.file("FOLDER.INI").c_str()), 0);

  runresult r = runkxpost(argsfor(a.path), input("as owner", "body\n"), bounded());
  expectfiled(r, a.outbox, "", filed("as owner", "body\n"));
  for (const std::string& name : {a.messages().at(0), std::string("FOLDER.BAG")}) {
    struct stat st;
    ASSERT_EQ(::stat(a.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner) << name;
  }
  EXPECT_EQ(readfile(rootfile), content);
}

TEST(RunByRoot, StaysRootForAnOutboxRootOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  account a;
  runresult r = runkxpost(argsfor(a.path), input("root", "body\n"), bounded());
  expectfiled(r, a.outbox, "", filed("root", "body\n"));
  struct stat st;
  ASSERT_EQ(::stat(a.file(a.messages().at(0)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// --- FOLDER.INI -----------------------------------------------------------

TEST(SettingsMarker, FileThatCannotTakeItChangesNothingOfTheRun) {
  struct testcase {
    const char* name;
    std::function<void(const std::string&)> make;
    bool unprivileged;  // run by a user that permissions stop
  };
  const testcase cases[] = {
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, false},
      {"a link to a full device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/full", p.c_str()), 0); }, false},
      {"a link to nowhere", [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/FOLDER.INI", p.c_str()), 0); },
       false},
      {"unreadable",
       [](const std::string& p) {
         writefile(p, std::string(60, 's') + "\r\n");
         ::chmod(p.c_str(), 0);
       },
       true},
  };
  unprivileged user;
  std::string notrun;
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged && !user.whynot().empty()) {
      notrun += std::string(notrun.empty() ? "" : "; ") + "case \"" + c.name + "\" not run: " + user.whynot();
      continue;
    }
    account a;
    std::string ini = a.file("FOLDER.INI");
    c.make(ini);
    runresult r;
    if (c.unprivileged) {
      // The run, as root another user, must still file its message.
      writefile(bagpath(a.outbox), "");
      for (const std::string& p : {a.dir.path(), a.path, a.outbox}) ::chmod(p.c_str(), 0777);
      ::chmod(bagpath(a.outbox).c_str(), 0666);
      r = user.run(argsfor(a.path), input("ini", "body\n"), bounded());
    } else {
      r = runkxpost(argsfor(a.path), input("ini", "body\n"), bounded());
    }
    expectfiled(r, a.outbox, "", filed("ini", "body\n"));
    if (c.unprivileged) {
      ::chmod(ini.c_str(), 0600);  // readable again, for a test that is not root
      EXPECT_EQ(readfile(ini), std::string(60, 's') + "\r\n");
    }
  }
  if (!notrun.empty()) GTEST_SKIP() << notrun;
}

}  // namespace

}  // namespace kx
