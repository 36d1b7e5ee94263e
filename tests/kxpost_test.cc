// End-to-end runs of the built kxpost on scratch accounts, compared byte for
// byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

const std::string usage =
    std::string("Usage: ") + kxpostpath() + " <korvex account-folder> <from name>\n<from email adress>\n";

std::string clock(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Whether "YY-MM-DD" and "hh:mm:ss" name a second between from and to.
bool filedbetween(const std::string& date, const std::string& time, std::time_t from, std::time_t to) {
  for (std::time_t t = from; t <= to; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    if (date == std::to_string(local.tm_year) + clock(t, "-%m-%d") && time == clock(t, "%H:%M:%S")) return true;
  }
  return false;
}

TEST(Kxpost, FilesAMessageWithItsHeaderBlockRecordAndMarker) {
  account a;
  const std::string ini = "Name=Outbox;Sort=Date;Flags=000000000000\r\nView=Compact\r\n";  // 40 characters
  writefile(a.file("FOLDER.INI"), ini);
  const std::string input =
      "From: whoever@x\r\nTo: Bob Tamber <bob@x.org>\r\nCc: carol@x.org\r\nSubject: Lunch?\r\n"
      "Date: today\r\nX-mailer: anything\r\n\r\nHi Bob,\nlunch\ron Friday?\r\n";
  std::time_t before = std::time(nullptr);
  runresult r = runkxpost({a.path, "Alice Liddell", "alice@x.org"}, input);
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(a.messages().size(), 1u);
  const std::string name = a.messages()[0];
  const std::string stored =
      "From: Alice Liddell <alice@x.org>\r\nTo: Bob Tamber <bob@x.org>\r\nCc: carol@x.org\r\n"
      "Subject: Lunch?\r\nX-mailer: Tandu Korvex 1.1\r\n\r\nHi Bob,\r\nlunch\r\non Friday?\r\n";
  EXPECT_EQ(readfile(a.file(name)), stored);

  std::string bag = readfile(a.file("FOLDER.BAG"));
  ASSERT_GE(bag.size(), 2u);
  EXPECT_EQ(bag.substr(bag.size() - 3), "\xDE\r\n");
  std::vector<std::string> f = recordfields(bag.substr(0, bag.size() - 2));
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(f[0], "3");
  EXPECT_EQ(f[1], "0");
  EXPECT_TRUE(filedbetween(f[2], f[3], before, after)) << f[2] << " " << f[3];
  const std::vector<std::string> rest(f.begin() + 4, f.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"Lunch?", "bob@x.org", "Bob Tamber", "alice@x.org", "Alice Liddell", "1K",
                                            name, ""}));
  EXPECT_EQ(readfile(a.file("FOLDER.INI")), de("Name=Outbox;Sort=Date;Flags=0000000001|0\r\nView=Compact\r\n"));
}

TEST(Kxpost, TheRecordIsDatedAtTheEndOfInputNotAtTheStart) {
  account a;
  spawned run({a.path, "A", "a@x"});
  std::time_t started = std::time(nullptr);
  ASSERT_TRUE(run.write("Subject: slow\nX-mailer: m\nfirst line\n"));
  // Two clock seconds at least between the start and the end of input.
  while (std::time(nullptr) < started + 2) ::usleep(50 * 1000);
  std::time_t ended = std::time(nullptr);
  run.closeinput();
  runresult r = run.wait(30);
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bag = readfile(a.file("FOLDER.BAG"));
  std::vector<std::string> f = recordfields(bag);
  ASSERT_GE(f.size(), 4u);
  EXPECT_TRUE(filedbetween(f[2], f[3], ended, after)) << f[2] << " " << f[3];
}

TEST(Kxpost, TwoRunsAppendTwoRecordsInOrder) {
  account a;
  ASSERT_EQ(runkxpost({a.path, "A", "a@x"}, "Subject: first\nX-mailer: m\n").status, 0);
  ASSERT_EQ(runkxpost({a.path, "A", "a@x"}, "Subject: second\nX-mailer: m\n").status, 0);
  std::string bag = readfile(a.file("FOLDER.BAG"));
  std::size_t firstend = bag.find("\r\n");
  ASSERT_NE(firstend, std::string::npos);
  EXPECT_NE(bag.substr(0, firstend).find(de("|first|")), std::string::npos);
  EXPECT_NE(bag.substr(firstend).find(de("|second|")), std::string::npos);
  EXPECT_EQ(a.messages().size(), 2u);
}

// Input that ends before its X-mailer line would be filed as an empty mail
// while the caller believed it sent: it is refused, and nothing is left.
TEST(Kxpost, InputThatEndsBeforeItsXMailerLineIsRefusedWithMinus5) {
  const std::pair<const char*, std::string> inputs[] = {
      {"empty input", ""},
      {"no X-mailer line", "To: a@x\nSubject: never written\n\nbody\n"},
      {"X-Mailer, capital M", "To: a@x\nSubject: s\nX-Mailer: mutt\n\nbody\n"},
      {"a patch from git format-patch",
       "From 1a2b3c Mon Sep 17 00:00:00 2001\nFrom: A <a@x>\nDate: Sat, 12 Dec 2026 10:00:00 +0000\n"
       "Subject: [PATCH] fix\n\n---\n a.c | 1 +\n"},
  };
  const std::string refusal = std::string(kxpostpath()) +
                              ": the input ended before an X-mailer: line ended its header block; nothing was filed\n";
  for (const auto& [what, input] : inputs) {
    SCOPED_TRACE(what);
    account a;
    const std::string earlier = de("3|0|126-01-02|03:04:05|old|x@y|x@y|a@b|A|1K|SZOLD001|\r\n");
    writefile(a.file("FOLDER.BAG"), earlier);
    runresult r = runkxpost({a.path, "A", "a@x"}, input);
    EXPECT_EQ(r.status, -5);
    EXPECT_EQ(r.err, refusal);
    EXPECT_TRUE(a.messages().empty());
    EXPECT_EQ(readfile(a.file("FOLDER.BAG")), earlier);
  }
}

TEST(Kxpost, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* option : {"--help", "--version"}) {
    scratchdir dir;
    std::string out = dir / "out";
    runresult r = runkxpost({option}, "", [&] {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
    });
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    if (std::string(option) == "--help") {
      EXPECT_EQ(readfile(out), std::string("Usage: ") + kxpostpath() +
                                   " <korvex account-folder> <from name>\n<from email adress>\n"
                                   "See man kxpost for the whole story.\n");
    } else {
      EXPECT_EQ(readfile(out), std::string("kxpost ") + KXPOST_VERSION + "\n");
    }
  }
}

// To lines as they are stored, and what the record shows for them.
TEST(Kxpost, ToLinesLoseNoRecipientAndStayOneHeaderLine) {
  struct tocase {
    const char* what;
    std::string lines;
    std::string stored;  // the message file's To line
    std::string shown;   // the record's field 7
  };
  const tocase cases[] = {
      {"a list after an angle address", "To: Bob <bob@x>, Carol <carol@x>\n", "To: Bob <bob@x>, Carol <carol@x>\r\n",
       "Bob <bob@x>, Carol <carol@x>"},
      {"blanks after the angle address", "To: Bob <bob@x>  \n", "To: Bob <bob@x>\r\n", "Bob"},
      {"a bare address after a named one", "To: Bob <bob@x>\nTo: ann@y\n", "To: Bob <ann@y>\r\n", "Bob"},
      {"a CR inside the brackets", "To: Bob <bo\rb@x>\n", "To: Bob <bob@x>\r\n", "Bob"},
      {"an empty name", "To:  <ann@x>\n", "To: ann@x\r\n", "ann@x"},
  };
  for (const tocase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    runresult r = runkxpost({a.path, "A", "a@x"}, c.lines + "X-mailer: m\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(a.messages().size(), 1u);
    std::string stored = readfile(a.file(a.messages()[0]));
    EXPECT_EQ(stored.substr(stored.find("To: "), c.stored.size()), c.stored);
    std::vector<std::string> f = recordfields(readfile(a.file("FOLDER.BAG")));
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(f[6], c.shown);
  }
}

// Every header line ends with exactly one line break, whatever the value
// ended in: a CR of its own (CR CR LF read), nothing at all (a bare "To:"),
// or blanks. The whole header block and the record's size are compared.
TEST(Kxpost, EveryHeaderLineEndsWithOneLineBreakWhateverItsValueEndsIn) {
  struct headercase {
    const char* what;
    std::string lines;
    std::string stored;  // the message file's lines between From and X-mailer
    std::string size;    // the record's size field
  };
  const headercase cases[] = {
      {"values that end in a CR of their own", "To: bob@x\r\r\nCc: c@x\r\r\nBcc: d@x\r\r\nSubject: s\r\r\n",
       "To: bob@x\r\nCc: c@x\r\nBcc: d@x\r\nSubject: s\r\n", "1K"},
      {"a named To that ends in a CR", "To: Bob <bob@x>\r\r\n", "To: Bob <bob@x>\r\nSubject: \r\n", "1K"},
      {"a bare To:", "To:\nSubject:\n", "To: \r\nSubject: \r\n", "1K"},
      {"a To: and a Subject: of one blank", "To: \nSubject: \n", "To: \r\nSubject: \r\n", "1K"},
      {"no To and no Subject", "Cc: c@x\n", "To: \r\nCc: c@x\r\nSubject: \r\n", "1K"},
  };
  for (const headercase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    runresult r = runkxpost({a.path, "A", "a@x"}, c.lines + "X-mailer: m\nbody\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(a.messages().size(), 1u);
    EXPECT_EQ(readfile(a.file(a.messages()[0])),
              "From: A <a@x>\r\n" + c.stored + "X-mailer: Tandu Korvex 1.1\r\nbody\r\n");
    std::vector<std::string> f = recordfields(readfile(a.file("FOLDER.BAG")));
    ASSERT_GE(f.size(), 10u);
    EXPECT_EQ(f[9], c.size);
  }
}

// The characters counted in a message file as the record's size reckons
// them: a CR LF counts one, and the From line one less.
std::int64_t countedsize(const std::string& stored) {
  std::int64_t crlfs = 0;
  for (std::size_t at = 0; (at = stored.find("\r\n", at)) != std::string::npos; at += 2) ++crlfs;
  return static_cast<std::int64_t>(stored.size()) - crlfs - 1;
}

// A lone CR inside a To, Cc, Bcc or Subject value would start a header line
// of the input's choosing, a Bcc the record never shows: it is stored as a
// blank. The blank counts one character, as the line break did: a body that
// brings the size to just below, then to, the point where the record's size
// field rounds up shows a count one off either way.
TEST(Kxpost, ALoneCrInsideAHeaderValueIsStoredAsABlank) {
  const std::string lines =
      "To: bob@x\rCc: c@x\nCc: carol@x\rBcc: d@x\nBcc: dan@x\rTo: e@x\n"
      "Subject: hello\rBcc: evil@attacker.example\n";
  const std::string head =
      "From: A <a@x>\r\nTo: bob@x Cc: c@x\r\nCc: carol@x Bcc: d@x\r\nBcc: dan@x To: e@x\r\n"
      "Subject: hello Bcc: evil@attacker.example\r\nX-mailer: Tandu Korvex 1.1\r\n";
  for (std::int64_t size : {1535, 1536}) {
    SCOPED_TRACE(size);
    const std::string body(static_cast<std::size_t>(size - countedsize(head) - 1), 'b');
    account a;
    runresult r = runkxpost({a.path, "A", "a@x"}, lines + "X-mailer: m\n" + body + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(a.messages().size(), 1u);
    const std::string stored = readfile(a.file(a.messages()[0]));
    EXPECT_EQ(stored, head + body + "\r\n");
    EXPECT_EQ(countedsize(stored), size);
    std::vector<std::string> f = recordfields(readfile(a.file("FOLDER.BAG")));
    ASSERT_GE(f.size(), 10u);
    EXPECT_EQ(f[4], "helloBcc: evil@attacker.example");
    EXPECT_EQ(f[5], "bob@xCc: c@x");
    EXPECT_EQ(f[9], size == 1535 ? "1K" : "2K");
  }
}

TEST(Kxpost, ATrailingSlashOnTheAccountGivesOneSlashInMessages) {
  scratchdir dir;
  runresult r = runkxpost({dir / "account/", "A", "a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err,
            "cant open file [" + (dir / "account") + "/OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist\n");
}

TEST(Kxpost, AWrongCommandLineShowsUsageAndTouchesNothing) {
  account a;
  const std::vector<std::vector<std::string>> commandlines = {
      {}, {a.path}, {a.path, "A"}, {a.path, "A", "a@x", "extra"}};
  for (const auto& args : commandlines) {
    runresult r = runkxpost(args, "X-mailer: m\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, usage);
  }
  EXPECT_FALSE(exists(a.file("FOLDER.BAG")));
  EXPECT_TRUE(a.messages().empty());
}

TEST(Kxpost, ASenderWithALineBreakIsRefusedBeforeAnythingIsOpened) {
  account a;
  const std::vector<std::vector<std::string>> senders = {
      {"Eve\nBcc: victim@x", "e@x"}, {"Eve", "e@x\r\nBcc: victim@x"}, {"Eve\r", "e@x"}};
  for (const auto& s : senders) {
    runresult r = runkxpost({a.path, s[0], s[1]}, "X-mailer: m\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("line break"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(exists(a.file("FOLDER.BAG")));
  EXPECT_TRUE(a.messages().empty());
}

// The line says which folder is missing: the account's, or its outbox.
TEST(Kxpost, AnAccountWithoutAnOutboxEndsWithMinus2NamingTheIndexAndWhatIsMissing) {
  scratchdir dir;
  runresult r = runkxpost({dir / "account", "A", "a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err,
            "cant open file [" + (dir / "account") + "/OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist\n");
  ASSERT_EQ(::mkdir((dir / "account").c_str(), 0700), 0);
  r = runkxpost({dir / "account", "A", "a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err,
            "cant open file [" + (dir / "account") + "/OUTBOX.FLD/FOLDER.BAG]: the account folder has no OUTBOX.FLD\n");
}

TEST(Kxpost, AnOutboxThatTakesNoNewFileEndsWithMinus3AndKeepsTheIndex) {
  unprivileged user;
  if (!user.whynot().empty()) GTEST_SKIP() << user.whynot();
  account a;
  // The index is made, open to the run's user, while the outbox still takes
  // files; then the outbox is closed to new names, for the test's own user
  // or, as root, for the user the run becomes.
  writefile(a.file("FOLDER.BAG"), "");
  ::chmod(a.file("FOLDER.BAG").c_str(), 0666);
  ::chmod(a.dir.path().c_str(), 0755);
  ::chmod(a.path.c_str(), 0755);
  ASSERT_EQ(::chmod(a.outbox.c_str(), 0555), 0);
  runresult r = user.run({a.path, "A", "a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, -3) << r.err;
  ASSERT_EQ(r.err.rfind("cant open file [" + a.outbox + "/SZ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.size(), std::string("cant open file [" + a.outbox + "/SZ123456]: Permission denied\n").size());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

TEST(Kxpost, LongLinesNulBytesAndBareCrsLandAsData) {
  account a;
  const std::string longsubject(100000, 'S');
  const std::string body = std::string("bin\0\xDE\xFF", 6) + "\r" + std::string(70000, 'b') + "\n";
  const std::string input = "Subject: " + longsubject + "\nTo: Ann<ann@x>\nX-mailer: m\n" + body;
  runresult r = runkxpost({a.path, "A", "a@x"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(a.messages().size(), 1u);
  const std::string stored = "From: A <a@x>\r\nTo: Ann <ann@x>\r\nSubject: " + longsubject +
                             "\r\nX-mailer: Tandu Korvex 1.1\r\n" + std::string("bin\0\xDE\xFF", 6) + "\r\n" +
                             std::string(70000, 'b') + "\r\n";
  EXPECT_EQ(readfile(a.file(a.messages()[0])), stored);
  // 11 + (8 + 3 + 5) + (9 + 100001) + 27 + (6 + 1 + 70001) = 170072 characters: 166K.
  EXPECT_NE(readfile(a.file("FOLDER.BAG")).find(de("|166K|")), std::string::npos);
}

}  // namespace

}  // namespace kx
