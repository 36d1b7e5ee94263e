// What every program that files must do alike, run end to end on scratch
// accounts for kxpost, kxsendmail and kxoutbox import in turn: the modes of
// the files they create, the record they append after one another writer
// left cut short, and signals that come before the input is even read.
//
// Every run gets a scratch home and XDG_CONFIG_HOME, so that no
// configuration of the machine reaches it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

struct frontend {
  const char* name;
  std::string program;
  std::vector<std::string> (*args)(const account& a);
  std::string input;
  int failed;       // the status of a run whose sync failed: nothing filed, try again
  int nooutbox;     // the status of a run that cannot reach the outbox
  std::string err;  // how its lines start
};

const frontend frontends[] = {
    {"kxpost", kxpostpath(),
     [](const account& a) {
       return std::vector<std::string>{a.path, "Alice", "alice@x.org"};
     },
     "To: bob@x.org\nSubject: s\nX-mailer: x\n\nbody\n", -4, -2, ""},
    {"kxsendmail", KXSENDMAIL_BINARY,
     [](const account& a) {
       return std::vector<std::string>{"--account", a.path, "-f", "alice@x.org", "bob@x.org"};
     },
     "Subject: s\n\nbody\n", 75, 73, "kxsendmail: "},
    {"kxoutbox import", KXOUTBOX_BINARY,
     [](const account& a) {
       return std::vector<std::string>{"import", a.path};
     },
     "From alice@x.org Mon Sep 17 00:00:00 2001\nFrom: alice@x.org\nTo: bob@x.org\nSubject: s\n\nbody\n", 75, 73,
     KXOUTBOX_BINARY ": "},
};

class Frontends : public testing::Test {
 protected:
  void SetUp() override {
    if (exists("/etc/kxpost.conf")) GTEST_SKIP() << "/etc/kxpost.conf on this machine would change every run";
  }

  // A run of f on a, in the scratch home, with also done in the child first.
  runresult file(const frontend& f, const account& a, const std::function<void()>& also = {}) const {
    std::string home = home_.path();
    return runprogram(f.program, f.args(a), f.input, [home, also] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::unsetenv("KXPOST_ACCOUNT");
      ::unsetenv("KXPOST_FROM");
      if (also) also();
    });
  }

  scratchdir home_;
};

mode_t modeof(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Queued mail is read by no one but the outbox's owner and, where the
// outbox is shared with the mail client's user through its group, that
// group: whatever the umask of cron or a mail program would allow.
TEST_F(Frontends, NewQueueFilesArePrivateWhateverTheUmask) {
  for (const frontend& f : frontends) {
    for (mode_t umask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
      for (mode_t outbox : {mode_t{0700}, mode_t{0770}, mode_t{0777}}) {
        SCOPED_TRACE(std::string(f.name) + ", umask " + std::to_string(umask) + ", outbox " + std::to_string(outbox));
        account a;
        ASSERT_EQ(::chmod(a.outbox.c_str(), outbox), 0);
        runresult r = file(f, a, [umask] { ::umask(umask); });
        ASSERT_EQ(r.status, 0) << r.err;
        const mode_t wanted = 0600 | (outbox & 0060);
        EXPECT_EQ(modeof(a.file("FOLDER.BAG")), wanted);
        ASSERT_EQ(a.messages().size(), 1u);
        EXPECT_EQ(modeof(a.file(a.messages()[0])), wanted);
      }
    }
  }
}

TEST_F(Frontends, AnIndexThatExistsKeepsItsMode) {
  for (const frontend& f : frontends) {
    SCOPED_TRACE(f.name);
    account a;
    writefile(a.file("FOLDER.BAG"), "");
    ASSERT_EQ(::chmod(a.file("FOLDER.BAG").c_str(), 0664), 0);
    runresult r = file(f, a, [] { ::umask(077); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeof(a.file("FOLDER.BAG")), mode_t{0664});
  }
}

// How an index may end, and what a new record needs before it to start a
// line of its own.
struct indexend {
  const char* what;
  std::string bytes;
  std::string lacking;
};

const std::string whole = de("3|0|126-12-13|10:00:00|s|b@x|b@x|a@x|A|1K|SZAAAAAA|\r\n");
const indexend indexends[] = {
    {"empty", "", ""},
    {"a whole record", whole, ""},
    {"a record cut short", whole + de("3|0|126-12-13|10:00:01|cut sh"), "\r\n"},
    {"a record cut after its CR", whole + de("3|0|126-12-13|10:00:01|s|b@x|b@x|a@x|A|1K|SZBBBBBB|\r"), "\n"},
    {"a line ended by LF alone", whole + de("3|0|126-12-13|10:00:01|s|b@x|b@x|a@x|A|1K|SZBBBBBB|\n"), ""},
};

TEST_F(Frontends, ARecordAfterACutOneStartsALineOfItsOwn) {
  for (const frontend& f : frontends) {
    for (const indexend& end : indexends) {
      SCOPED_TRACE(std::string(f.name) + ", " + end.what);
      account a;
      writefile(a.file("FOLDER.BAG"), end.bytes);
      runresult r = file(f, a);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(a.messages().size(), 1u);
      std::string bag = readfile(a.file("FOLDER.BAG"));
      ASSERT_EQ(bag.substr(0, end.bytes.size() + end.lacking.size()), end.bytes + end.lacking);
      std::vector<std::string> fields = recordfields(bag.substr(end.bytes.size() + end.lacking.size()));
      ASSERT_EQ(fields.size(), 12u);
      EXPECT_EQ(fields[0], "3");
      EXPECT_EQ(fields[10], a.messages()[0]);
      EXPECT_EQ(fields[11], "\r\n");
    }
  }
}

// The line end a run added before its record is its own: a failure after
// the write takes both back.
TEST_F(Frontends, TheUndoTakesTheAddedLineEndBackWithTheRecord) {
  for (const frontend& f : frontends) {
    for (const indexend& end : indexends) {
      SCOPED_TRACE(std::string(f.name) + ", " + end.what);
      account a;
      writefile(a.file("FOLDER.BAG"), end.bytes);
      scratchdir logdir;
      runresult r = file(f, a, withfaults("fsync:FOLDER.BAG:EIO:1", logdir / "calls"));
      ASSERT_NE(readfile(logdir / "calls"), "") << "the fault library never came into play";
      EXPECT_EQ(r.status, f.failed);
      EXPECT_EQ(r.err, f.err + "cant sync file [" + a.file("FOLDER.BAG") + "]: Input/output error\n");
      EXPECT_EQ(readfile(a.file("FOLDER.BAG")), end.bytes);
      EXPECT_TRUE(a.messages().empty());
    }
  }
}

// An input file someone truncates while it is read ends below the size it
// had: what was read is not the message meant, so the run fails as on a
// read error, with nothing filed. Cut before the first read, kxpost's
// header block ends early too: the cut decides, not the missing X-mailer.
TEST_F(Frontends, AnInputCutShortWhileItIsReadFilesNothing) {
  const std::string cut =
      "cant read file [standard input]: the input was cut short while it was read (it is smaller "
      "than when reading began)";
  std::string body;
  while (body.size() < 100 * 1024) body += "a line of the body\n";
  for (const frontend& f : frontends) {
    const bool import = f.name == std::string("kxoutbox import");
    for (const char* rule : {"read:stdin:TRUNCATE:1", "read:stdin:TRUNCATE:1:1"}) {
      SCOPED_TRACE(std::string(f.name) + ", " + rule);
      account a;
      writefile(a.file("FOLDER.BAG"), whole);
      scratchdir logdir;
      frontend big = f;
      big.input += body;
      runresult r = file(big, a, withfaults(rule, logdir / "calls"));
      ASSERT_NE(readfile(logdir / "calls"), "") << "the fault library never came into play";
      EXPECT_EQ(r.status, import ? 74 : f.failed);
      EXPECT_EQ(r.err, f.err + cut + (import ? "; nothing was filed" : "") + "\n");
      EXPECT_EQ(readfile(a.file("FOLDER.BAG")), whole);
      EXPECT_TRUE(a.messages().empty());
    }
  }
}

// kxsendmail and the import read a configuration before any input: a signal
// then must end the run as one during the input does.
TEST_F(Frontends, ASignalWhileTheConfigurationIsReadEndsTheRunAsAFailure) {
  std::filesystem::create_directories(home_ / "config/kxpost");
  writeconfig(home_ / "config/kxpost/config", "from = Alice <alice@x.org>\n");
  for (const frontend& f : frontends) {
    if (f.err.empty()) continue;  // kxpost reads no configuration
    SCOPED_TRACE(f.name);
    account a;
    writefile(a.file("FOLDER.BAG"), whole);
    scratchdir logdir;
    runresult r = file(f, a, withfaults("open:config:SIGTERM:1", logdir / "calls"));
    ASSERT_NE(readfile(logdir / "calls"), "") << "the fault library never came into play";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, f.failed);
    EXPECT_EQ(r.err, f.err + "interrupted by SIGTERM; nothing was filed\n");
    EXPECT_EQ(readfile(a.file("FOLDER.BAG")), whole);
    EXPECT_TRUE(a.messages().empty());
  }
}

// A cron daemon started from root's shell runs a user's jobs with
// HOME=/root: the user's configuration and "~/" come from the password
// entry's home instead, with a warning, and the mail is filed.
TEST_F(Frontends, AHomeTheUserDoesNotOwnGivesWayToThePasswordEntrysHome) {
  unprivileged user(KXSENDMAIL_BINARY);
  if (!user.whynot().empty()) GTEST_SKIP() << user.whynot();
  account a;
  if (user.changesuser()) {
    for (const std::string& p : {a.dir.path(), a.path, a.outbox})
      ASSERT_EQ(::chown(p.c_str(), user.uid(), user.gid()), 0);
  }
  const std::string entry = [&] {
    struct passwd* pw = ::getpwuid(user.uid());
    return std::string(pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "");
  }();
  ASSERT_FALSE(entry.empty());
  runresult r = user.run({"--account", a.path, "-f", "alice@x.org", "bob@x.org"}, "Subject: s\n\nbody\n", [] {
    ::setenv("HOME", "/root", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("KXPOST_ACCOUNT");
    ::unsetenv("KXPOST_FROM");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kxsendmail: HOME (/root) is not a directory you own; using " + entry +
                       ", your home in the password database\n");
  EXPECT_EQ(a.messages().size(), 1u);

  // kxoutbox's "~/" alike. Run as root, HOME is root's only when root owns it.
  scratchdir given;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(given.path().c_str(), 65534, 65534), 0);
  }
  const std::string home = ::geteuid() == 0 ? given.path() : "/";
  const std::string mine = testenv().whoami().home;
  r = runprogram(KXOUTBOX_BINARY, {"list", "~/kxpost-test-no-such-account"}, "", [home] {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  });
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), KXOUTBOX_BINARY ": HOME (" + home +
                                                       ") is not a directory you own; using " + mine +
                                                       ", your home in the password database\n");
  EXPECT_NE(r.err.find(mine + "/kxpost-test-no-such-account"), std::string::npos) << r.err;
}

// Signals are held before a closed standard descriptor is filled: a
// SIGTERM at that very open (of the null device, with standard output
// closed) ends a filing as one during the input does, never kills it. A
// listing, which changes nothing, lets them go again and is ended by it.
TEST_F(Frontends, ASignalWhileTheStandardDescriptorsAreFilledEndsTheRunAsAFailure) {
  for (const frontend& f : frontends) {
    SCOPED_TRACE(f.name);
    account a;
    writefile(a.file("FOLDER.BAG"), whole);
    scratchdir logdir;
    std::function<void()> faults = withfaults("open:null:SIGTERM:1", logdir / "calls");
    runresult r = file(f, a, [faults] {
      faults();
      ::close(1);
    });
    // A run the signal killed never wrote its log line: the status first.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, f.failed);
    EXPECT_NE(readfile(logdir / "calls"), "") << "the fault library never came into play";
    EXPECT_EQ(r.err, (f.err.empty() ? kxpostpath() + std::string(": ") : f.err) +
                         "interrupted by SIGTERM; nothing was filed\n");
    EXPECT_EQ(readfile(a.file("FOLDER.BAG")), whole);
    EXPECT_TRUE(a.messages().empty());
  }
  const std::pair<std::string, std::vector<std::string>> listings[] = {
      {KXOUTBOX_BINARY, {"list", "--account", ""}},
      {KXSENDMAIL_BINARY, {"-bp", "--account", ""}},
  };
  for (auto [program, args] : listings) {
    SCOPED_TRACE(args[0]);
    account a;
    args.back() = a.path;
    scratchdir logdir;
    std::string home = home_.path();
    std::function<void()> faults = withfaults("open:null:SIGTERM:1", logdir / "calls");
    runresult r = runprogram(program, args, "", [home, faults] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      faults();
      ::close(1);
    });
    EXPECT_EQ(r.signal, SIGTERM);
  }
}

// --- Run by root --------------------------------------------------------------

constexpr uid_t user = 65534;  // the one who plants links
constexpr uid_t other = 65533;

// A link at path to target, owned by owner as if owner had made it.
void link(const std::string& target, const std::string& path, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// Where the account's path leads: a folder holding an empty OUTBOX.FLD
// that belongs to owner, beside the account in the same scratch directory.
std::string outboxof(const account& a, const std::string& name, uid_t owner) {
  std::string folder = a.dir / name;
  std::filesystem::create_directories(folder + "/OUTBOX.FLD");
  for (const std::string& p : {folder, folder + "/OUTBOX.FLD"}) EXPECT_EQ(::chown(p.c_str(), owner, owner), 0) << p;
  return folder + "/OUTBOX.FLD";
}

// Cron mails as root into a user's account: a link the user put on the
// account's path must not lead root to write where the user may not, into
// root's folders or another user's, while the links people make for
// themselves, and root's own, keep working.
struct linklayout {
  const char* what;
  // Makes the layout in a; returns the outbox the path reaches.
  std::string (*make)(account& a);
  bool refused;
};

const linklayout linklayouts[] = {
    {"the user's link to a folder root owns",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "roots", 0);
       link(target, a.outbox, user);
       return target;
     },
     true},
    {"the user's link to another user's folder",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "others", other);
       link(target, a.outbox, user);
       return target;
     },
     true},
    {"the user's link in the middle of the path, to a folder root owns",
     [](account& a) {
       std::filesystem::remove_all(a.path);
       std::string target = outboxof(a, "roots", 0);
       link(a.dir / "roots", a.path, user);
       return target;
     },
     true},
    {"the user's relative link to a link root made to a folder root owns",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "roots", 0);
       link(target, a.dir / "rootslink", 0);
       link("../rootslink/", a.outbox, user);
       return target;
     },
     true},
    {"the user's link to the user's own folder",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "own", user);
       link(target, a.outbox, user);
       return target;
     },
     false},
    {"the user's relative link through root's link to the user's folder",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "own", user);
       link(a.dir / "own", a.dir / "ownlink", 0);
       link("../ownlink/OUTBOX.FLD", a.outbox, user);
       return target;
     },
     false},
    {"a link root made to a folder root owns",
     [](account& a) {
       std::filesystem::remove(a.outbox);
       std::string target = outboxof(a, "roots", 0);
       link(target, a.outbox, 0);
       return target;
     },
     false},
};

TEST_F(Frontends, RootFollowsNoLinkAUserPlantedToWhatTheUserDoesNotOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a run by root checks who made a link";
  for (const frontend& f : frontends) {
    for (const linklayout& layout : linklayouts) {
      SCOPED_TRACE(std::string(f.name) + ", " + layout.what);
      account a;
      std::string target = layout.make(a);
      runresult r = file(f, a);
      if (!layout.refused) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(messagesin(target).size(), 1u);
        continue;
      }
      EXPECT_EQ(r.status, f.nooutbox);
      EXPECT_NE(r.err.find(f.err + "cant open file [" + a.file("FOLDER.BAG") + "]: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("a link owned by another user\n"), std::string::npos) << r.err;
      EXPECT_TRUE(std::filesystem::is_empty(target)) << "root wrote through the link";
    }
  }
  // The listing, which only reads, is refused alike: it would show another
  // user's queue.
  account a;
  linklayouts[1].make(a);
  runresult r = runprogram(KXOUTBOX_BINARY, {"list", a.path}, "");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("a link owned by another user"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace kx
