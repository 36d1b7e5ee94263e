// End-to-end runs of `kxoutbox import` on scratch accounts: an mbox filed in
// one run must give exactly what separate `kxsendmail -t -i` runs give, all
// or nothing.
//
// Every run gets a scratch home and XDG_CONFIG_HOME, so that no
// configuration of the machine reaches it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::string kxoutbox = KXOUTBOX_BINARY;
const std::string kxsendmail = KXSENDMAIL_BINARY;
constexpr int runlimit = 60;

// What a record says of its message, the date, time and file name left out.
std::string described(const std::string& record) {
  std::vector<std::string> f = recordfields(record);
  if (f.size() < 11) return "short record: " + record;
  return f[0] + "|" + f[1] + "|" + f[4] + "|" + f[5] + "|" + f[6] + "|" + f[7] + "|" + f[8] + "|" + f[9];
}

struct filedmessage {
  std::string description;
  std::string file;
  bool operator==(const filedmessage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const filedmessage& m) {
  return out << testing::PrintToString(m.description) << " " << testing::PrintToString(m.file);
}

// The messages of an outbox, in the order of their records.
std::vector<filedmessage> filedin(const account& a) {
  std::vector<filedmessage> out;
  for (const std::string& record : recordsof(readfile(a.file("FOLDER.BAG")))) {
    std::vector<std::string> f = recordfields(record);
    out.push_back({described(record), f.size() > 10 ? readfile(a.file(f[10])) : ""});
  }
  return out;
}

class Import : public testing::Test {
 protected:
  void SetUp() override {
    if (exists("/etc/kxpost.conf")) GTEST_SKIP() << "/etc/kxpost.conf on this machine would change every run";
  }

  std::function<void()> isolated() const {
    std::string home = home_.path();
    return [home] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::unsetenv("KXPOST_ACCOUNT");
      ::unsetenv("KXPOST_FROM");
    };
  }

  runresult import(const std::vector<std::string>& args, std::string_view input = "") {
    std::vector<std::string> all{"import"};
    all.insert(all.end(), args.begin(), args.end());
    return runprogram(kxoutbox, all, input, isolated());
  }

  runresult sendmail(const account& a, std::string_view message) {
    return runprogram(kxsendmail, {"--account", a.path, "-t", "-i"}, message, isolated());
  }

  scratchdir home_;
};

// Messages as separate messages, and as one mbox holding them.
const std::vector<std::string> messages = {
    "From: Ann <ann@x.org>\nTo: Bob <bob@y.org>\nSubject: plain\nMessage-ID: <1@x.org>\n\nHello\nFrom here\n",
    "From: \"Liddell, Alice\" <alice@x.org>\nTo: c@z.org, \"D, E\" <d@z.org>\nCc: f@z.org\n"
    "Subject: eight bits \xe9\xe8\nContent-Type: text/plain; charset=latin1\n\nd\xe9j\xe0 vu\n",
    "From: Ann <ann@x.org>\r\nTo: g@z.org\r\nSubject: CR LF\r\n\r\nline one\r\n.\r\nline three\r\n",
    "From: Ann <ann@x.org>\nTo: h@z.org\nSubject:\n  folded\n\n>From a quoted line\n\n\nends with an empty line\n",
};

std::string mboxof(const std::vector<std::string>& ms) {
  std::string mbox;
  for (const std::string& m : ms) {
    std::string quoted;
    for (std::size_t at = 0; at < m.size();) {
      std::size_t end = m.find('\n', at);
      end = end == std::string::npos ? m.size() : end + 1;
      std::string line = m.substr(at, end - at);
      std::size_t gt = line.find_first_not_of('>');
      if (gt != std::string::npos && line.compare(gt, 5, "From ") == 0) line = ">" + line;
      quoted += line;
      at = end;
    }
    mbox += "From someone@x.org Sat Dec 12 10:00:00 2026\n" + quoted + "\n";
  }
  return mbox;
}

TEST_F(Import, FilesAnMboxExactlyAsSeparateKxsendmailRunsWould) {
  account separate;
  for (const std::string& m : messages) {
    runresult r = sendmail(separate, m);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (bool onstdin : {false, true}) {
    SCOPED_TRACE(onstdin ? "mbox on standard input" : "mbox named");
    account batch;
    writefile(home_ / "mbox", mboxof(messages));
    runresult r = onstdin ? import({batch.path}, mboxof(messages)) : import({batch.path, home_ / "mbox"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 messages filed\n");
    EXPECT_EQ(filedin(batch), filedin(separate));
    EXPECT_EQ(batch.messages().size(), messages.size());
  }
}

TEST_F(Import, TakesSingleMessagesAndMboxesTogether) {
  account a;
  writefile(home_ / "one.eml", messages[0]);
  writefile(home_ / "two.mbox", mboxof({messages[1], messages[2]}));
  runresult r = import({a.path, home_ / "one.eml", home_ / "two.mbox"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 messages filed\n");
  EXPECT_EQ(a.messages().size(), 3u);
}

TEST_F(Import, FillsTheSenderFromTheOptionOrTheConfigurationAndRefusesNone) {
  const std::string nofrom = "To: b@y.org\nSubject: s\n\nbody\n";
  account a;
  runresult r = import({"--from", "Carol Example <carol@x.org>", a.path}, mboxof({nofrom}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(filedin(a).size(), 1u);
  EXPECT_EQ(filedin(a)[0].file.substr(0, 40), "From: Carol Example <carol@x.org>\r\nTo: b");

  std::filesystem::create_directories(home_ / "config/kxpost");
  writeconfig(home_ / "config/kxpost/config", "from = Dan <dan@x.org>\n");
  account b;
  r = import({b.path}, mboxof({nofrom}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filedin(b)[0].file.substr(0, 27), "From: Dan <dan@x.org>\r\nTo: ");

  std::filesystem::remove(home_ / "config/kxpost/config");
  account c;
  r = import({c.path}, mboxof({nofrom}));
  EXPECT_EQ(r.status, 65);
  EXPECT_TRUE(c.messages().empty());
}

// One message that cannot be filed stops the whole import: nothing is
// filed, and the line names the input, the message and its Message-ID.
TEST_F(Import, ABadMessageInTheMiddleFilesNothingAndIsNamed) {
  account a;
  const std::string earlier = de("3|0|126-01-02|03:04:05|old|x@y|x@y|a@b|A|1K|SZOLD001|\r\n");
  writefile(a.file("FOLDER.BAG"), earlier);
  const std::string bad = "From: Ann <ann@x.org>\nSubject: no recipient\nMessage-ID: <bad@x.org>\n\nbody\n";
  writefile(home_ / "mbox", mboxof({messages[0], messages[1], bad, messages[3]}));
  runresult r = import({a.path, home_ / "mbox"});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(kxoutbox + ": " + (home_ / "mbox") + ": message 3: Message-ID <bad@x.org>: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_TRUE(a.messages().empty());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), earlier);
}

TEST_F(Import, DryRunReadsAndChecksEverythingAndFilesNothing) {
  account a;
  runresult r = import({"--dry-run", a.path}, mboxof(messages));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 messages read, none filed\n");
  EXPECT_TRUE(a.messages().empty());
  EXPECT_FALSE(exists(a.file("FOLDER.BAG")) && !readfile(a.file("FOLDER.BAG")).empty());
}

// A disk that fills up partway: every message file of the run goes again.
TEST_F(Import, AFullDiskPartwayFilesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  scratchdir dir;
  if (::mount("kxpost-test", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::string accountpath = dir / "account";
  std::filesystem::create_directories(accountpath + "/OUTBOX.FLD");
  std::string big = "From: Ann <ann@x.org>\nTo: b@y.org\nSubject: big\n\n" + std::string(60 * 1024, 'x') + "\n";
  writefile(home_ / "mbox", mboxof(std::vector<std::string>(10, big)));
  runresult r = import({accountpath, home_ / "mbox"});
  EXPECT_EQ(r.status, 75) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(messagesin(accountpath + "/OUTBOX.FLD"), std::vector<std::string>());
  EXPECT_EQ(readfile(accountpath + "/OUTBOX.FLD/FOLDER.BAG"), "");
  ::umount2(dir.path().c_str(), MNT_DETACH);
}

// A kxpost run that files while an import is reading: both land whole, and
// no record is lost.
TEST_F(Import, AConcurrentKxpostRunAndAnImportBothLandWhole) {
  account a;
  std::string mbox = mboxof(messages);
  spawned running(kxoutbox, {"import", a.path}, isolated());
  std::size_t half = mbox.find("From someone", 1);
  ASSERT_TRUE(running.write(mbox.substr(0, half)));
  ASSERT_TRUE(waitfor([&] { return a.messages().size() == 1; }, runlimit));
  runresult posted = runkxpost({a.path, "Pat", "pat@x.org"}, "To: q@y.org\nSubject: between\nX-mailer: m\nbody\n");
  ASSERT_EQ(posted.status, 0) << posted.err;
  ASSERT_TRUE(running.write(mbox.substr(half)));
  running.closeinput();
  runresult r = running.wait(runlimit);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> all = recordsof(readfile(a.file("FOLDER.BAG")));
  ASSERT_EQ(all.size(), messages.size() + 1);
  EXPECT_NE(all[0].find("between"), std::string::npos) << all[0];
  for (const std::string& record : all) {
    std::vector<std::string> f = recordfields(record);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_TRUE(exists(a.file(f[10]))) << record;
  }
  EXPECT_EQ(a.messages().size(), messages.size() + 1);
}

}  // namespace
