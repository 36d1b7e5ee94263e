// End-to-end runs of `kxoutbox import` on scratch accounts: an mbox filed in
// one run must give exactly what separate `kxsendmail -t -i` runs give, all
// or nothing.
//
// Every run gets a scratch home and XDG_CONFIG_HOME, so that no
// configuration of the machine reaches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

namespace kx {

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

// The configuration reader refuses what it cannot use; import alone calls
// that a configuration error (78), before it touches the outbox.
TEST_F(Import, AConfigurationItCannotUseEndsWith78AndFilesNothing) {
  std::filesystem::create_directories(home_ / "config/kxpost");
  const std::string config = home_ / "config/kxpost/config";
  const struct {
    const char* what;
    std::string text;
    std::filesystem::perms mode;
    std::string err;  // after "PROGRAM: "
  } cases[] = {
      {"a bad line", "nonsense\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       config + ":1: not a \"key = value\" line\n"},
      {"writable by others", "domain = example.org\n", std::filesystem::perms::all,
       "cant read file [" + config + "]: it is writable by group or others (chmod go-w)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeconfig(config, c.text);
    std::filesystem::permissions(config, c.mode);
    account a;
    runresult r = import({a.path}, mboxof({messages[0]}));
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.err, kxoutbox + ": " + c.err);
    EXPECT_TRUE(a.messages().empty());
  }
  std::filesystem::remove(config);
}

// A repository in $1/repo with a fixed author and dates, for the scripts
// below to commit to.
constexpr std::string_view gitrepo = R"(set -e
cd "$1"
git init -q repo
cd repo
git config user.name 'Ann Example'
git config user.email ann@x.org
export GIT_AUTHOR_DATE=2026-12-12T10:00:00Z GIT_COMMITTER_DATE=2026-12-12T10:00:00Z
)";

// A patch series whose commit messages hold what a loose reader takes for
// separators and header fields: a paragraph that starts "From ", lines
// like To: and Cc:, and a "From " line with a date in its prose.
const std::string makeseries = std::string(gitrepo) + R"(printf 'one\n' >f
git add f
printf 'Start small\n\nFrom the start this was meant to be small.\nTo: evil@example.net\nCc: also-evil@example.net\n' >../m1
git commit -q -F ../m1
printf 'two\n' >>f
printf 'Grow\n\nFrom here on it grows.\n\nSubject: not a subject\n' >../m2
git commit -q -a -F ../m2
printf 'three\n' >>f
printf 'Date the change\n\nFrom me Mon Sep 17 00:00:00 2001 onwards the dates are kept.\n' >../m3
git commit -q -a -F ../m3
git format-patch -q --stdout --to=dev@example.org --root >../series.mbox
git format-patch -q -o ../patches --to=dev@example.org --root
)";

// The same messages as an mboxrd writer stores them: every line of a
// message that begins with ">"s and "From " gets one more ">".
std::string mboxrdof(const std::string& mbox) {
  std::string out;
  for (std::size_t at = 0; at < mbox.size();) {
    std::size_t end = mbox.find('\n', at);
    end = end == std::string::npos ? mbox.size() : end + 1;
    std::string line = mbox.substr(at, end - at);
    bool separator = (at == 0 || out.ends_with("\n\n")) && line.ends_with(" Mon Sep 17 00:00:00 2001\n");
    std::size_t gt = line.find_first_not_of('>');
    if (!separator && gt != std::string::npos && line.compare(gt, 5, "From ") == 0) line = ">" + line;
    out += line;
    at = end;
  }
  return out;
}

TEST_F(Import, FilesAGitPatchSeriesPatchByPatchWholeAsKxsendmailWould) {
  runresult made = runprogram("/bin/sh", {"-c", makeseries, "sh", home_.path()}, "", isolated());
  ASSERT_EQ(made.status, 0) << "git format-patch: " << made.err;
  std::vector<std::string> patches;
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "patches")) patches.push_back(entry.path());
  std::sort(patches.begin(), patches.end());
  ASSERT_EQ(patches.size(), 3u);
  account separate;
  for (const std::string& patch : patches) {
    // --stdout puts an empty line of its own before each separator; the
    // empty line that ends the last patch ends the input, and goes with it.
    std::string text = readfile(patch);
    ASSERT_TRUE(text.ends_with("\n\n")) << patch;
    if (patch == patches.back()) text.pop_back();
    runresult r = sendmail(separate, text);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string series = readfile(home_ / "series.mbox");
  ASSERT_NE(series.find("\n\nFrom the start this"), std::string::npos);
  struct input {
    const char* what;
    std::string mbox;
  };
  for (const input& in : {input{"git format-patch --stdout", series}, input{"by an mboxrd writer", mboxrdof(series)}}) {
    SCOPED_TRACE(in.what);
    account batch;
    runresult r = import({batch.path}, in.mbox);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3 messages filed\n");
    EXPECT_EQ(filedin(batch), filedin(separate));
    EXPECT_EQ(readfile(batch.file("FOLDER.BAG")).find("evil@"), std::string::npos);
  }
}

// mutt stores sent mail (its record) unquoted, with Content-Length: a body
// line "From the start" after an empty line stays in its message.
TEST_F(Import, FilesAnMboxMuttWroteMessageByMessage) {
  writefile(home_ / "body", "Hello\n\nFrom the start this was\nTo: evil@example.net\n\nFrom here on it grows.\n");
  const std::string send = R"(set -e
for subject in one two; do
  mutt -n -F /dev/null -e "set copy=yes record=$1/sent.mbox sendmail=/bin/true from='Ann <ann@x.org>' mbox_type=mbox" \
    -s "$subject" bob@y.org <"$1/body"
done
)";
  runresult sent = runprogram("/bin/sh", {"-c", send, "sh", home_.path()}, "", isolated());
  ASSERT_EQ(sent.status, 0) << "mutt: " << sent.err;
  account a;
  runresult r = import({a.path, home_ / "sent.mbox"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 messages filed\n");
  std::vector<filedmessage> filed = filedin(a);
  ASSERT_EQ(filed.size(), 2u);
  const std::string stored =
      "\r\n\r\nHello\r\n\r\nFrom the start this was\r\nTo: evil@example.net\r\n\r\nFrom here on it grows.\r\n";
  for (std::size_t i = 0; i < filed.size(); ++i) {
    EXPECT_NE(filed[i].description.find(i == 0 ? "|one|" : "|two|"), std::string::npos) << filed[i].description;
    EXPECT_NE(filed[i].description.find("bob@y.org"), std::string::npos) << filed[i].description;
    EXPECT_TRUE(filed[i].file.ends_with(stored)) << filed[i].file;
  }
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

// 100 KB of "g:g:g:..." overflowed GMime's parser: --from is refused as
// a setting (78), a message's field as that message (65), before GMime
// sees either, and nothing is filed.
TEST_F(Import, AGroupInsideAGroupIsRefusedBeforeItIsParsed) {
  std::string deep;
  while (deep.size() < 100 * 1024) deep += "g:";
  const std::string nested =
      "holds a group inside a group (a second \":\" before the group's \";\"), which no address list has";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string message;
    int status;
    std::string err;  // after "PROGRAM: "
  } cases[] = {
      {"--from", {"--from", deep}, messages[0], 78, "--from \"" + deep.substr(0, 64) + "...\" " + nested + "\n"},
      {"From", {}, "From: " + deep + "\nTo: b@y.org\n\nbody\n", 65, "the From field " + nested},
      {"To", {}, "From: a@x.org\nTo: b@y.org, " + deep + "\n\nbody\n", 65, "the To field " + nested},
      {"Cc", {}, "From: a@x.org\nTo: b@y.org\nCc: " + deep + "\n\nbody\n", 65, "the Cc field " + nested},
      {"Bcc", {}, "From: a@x.org\nBcc: " + deep + "\n\nbody\n", 65, "the Bcc field " + nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    std::vector<std::string> args = c.options;
    args.push_back(a.path);
    runresult r = import(args, mboxof({messages[0], c.message}));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 78) EXPECT_EQ(r.err, kxoutbox + ": " + c.err);
    else EXPECT_EQ(r.err.find(c.err + "; nothing was filed\n"), r.err.size() - c.err.size() - 20) << r.err;
    EXPECT_TRUE(a.messages().empty());
  }
}

// "root@vm" (mutt without "set from") is root, from --from and in a
// message alike: qualified with the configured domain, or replaced by
// adminaddr as a recipient; without either, the message is refused.
TEST_F(Import, AnAddressWhoseDomainHasNoDotIsItsLocalPart) {
  std::filesystem::create_directories(home_ / "config/kxpost");
  const std::string config = home_ / "config/kxpost/config";
  const std::string message = "To: root@vm, b@y.org\nCc: Ops <ops@vm>\nSubject: s\n\nbody\n";
  writeconfig(config, "domain = example.org\n");
  account a;
  runresult r = import({"--from", "Root <root@vm>", a.path}, mboxof({message}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(filedin(a).size(), 1u);
  EXPECT_EQ(filedin(a)[0].file.substr(0, filedin(a)[0].file.find("\r\nSubject")),
            "From: Root <root@example.org>\r\nTo: root@example.org, b@y.org\r\nCc: Ops <ops@example.org>");

  writeconfig(config, "adminaddr = admin@example.org\n");
  account b;
  r = import({"--from", "Ann <ann@x.org>", b.path}, mboxof({message}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(filedin(b).size(), 1u);
  EXPECT_EQ(filedin(b)[0].file.substr(0, filedin(b)[0].file.find("\r\nSubject")),
            "From: Ann <ann@x.org>\r\nTo: admin@example.org, b@y.org\r\nCc: Ops <admin@example.org>");

  std::filesystem::remove(config);
  account c;
  r = import({"--from", "Ann <ann@x.org>", c.path}, mboxof({message}));
  EXPECT_EQ(r.status, 65);
  EXPECT_NE(r.err.find("unqualified recipient root@vm in the To field"), std::string::npos) << r.err;
  EXPECT_TRUE(c.messages().empty());
}

// The Message-ID comes from the message: its line shows it escaped, as the
// listing would.
TEST_F(Import, ARefusedMessagesIdIsEscapedInItsLine) {
  account a;
  const std::string bad =
      "From: Ann <ann@x.org>\nSubject: none\nMessage-ID: <\x1B]0;owned\x07\xC2\x9B\xE2\x80\xAE@x.org>\n\nbody\n";
  writefile(home_ / "mbox", mboxof({bad}));
  runresult r = import({a.path, home_ / "mbox"});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err,
            kxoutbox + ": " + (home_ / "mbox") +
                ": message 1: Message-ID <\\x1B]0;owned\\x07\\x9B\\u202E@x.org>: no recipient: no address in To, "
                "Cc or Bcc, and none given; nothing was filed\n");
  EXPECT_TRUE(a.messages().empty());
}

TEST_F(Import, DryRunReadsAndChecksEverythingAndFilesNothing) {
  account a;
  runresult r = import({"--dry-run", a.path}, mboxof(messages));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 messages read, none filed\n");
  EXPECT_TRUE(a.messages().empty());
  EXPECT_FALSE(exists(a.file("FOLDER.BAG")) && !readfile(a.file("FOLDER.BAG")).empty());
}

// A dry run lists each message it would file on standard error, escaped:
// the sender, every To, Cc and Bcc address by field, and the subject.
// Fields that mail programs add to their mbox copies are dropped.
TEST_F(Import, ADryRunListsWhereEachMessageWouldGoAndTheImportDropsMboxFields) {
  const std::string flagged =
      "From: Ann <ann@x.org>\nStatus: RO\nX-Status: A\nX-Keywords: $Sent\nTo: \"B, C\" <b@y.org>, d@y.org\n"
      "X-UID: 7\nLines: 1\nX-IMAP: 1 2\nX-IMAPbase: 3\n  4\nCc: e@y.org\nBcc: f@y.org\nContent-Length: 5\n"
      "Subject: a\x1b]0;x\x07"
      "b\nKeep: this\n\nbody\n";
  account a;
  runresult r = import({"--dry-run", a.path}, mboxof({messages[0], flagged}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 messages read, none filed\n");
  const std::string self = kxoutbox + ": standard input: message ";
  EXPECT_EQ(r.err, self + "1: would file: from ann@x.org; to bob@y.org; subject plain\n" + self +
                       "2: would file: from ann@x.org; to b@y.org, d@y.org; cc e@y.org; bcc f@y.org; "
                       "subject a\\x1B]0;x\\x07b\n");
  EXPECT_TRUE(a.messages().empty());

  r = import({a.path}, mboxof({flagged}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(a.messages().size(), 1u);
  const std::string stored = readfile(a.file(a.messages()[0]));
  EXPECT_TRUE(stored.ends_with("X-mailer: Tandu Korvex 1.1\r\nKeep: this\r\n\r\nbody\r\n")) << stored;
  for (const char* field : {"Status", "X-Keywords", "X-UID", "Lines", "X-IMAP", "Content-Length", "  4"}) {
    EXPECT_EQ(stored.find(std::string("\n") + field), std::string::npos) << field;
  }
  // kxsendmail's rules stay as they were: it keeps them.
  account sent;
  ASSERT_EQ(sendmail(sent, flagged).status, 0);
  EXPECT_NE(readfile(sent.file(sent.messages()[0])).find("\r\nStatus: RO\r\n"), std::string::npos);
}

// A commit message may hold a whole separator line followed by fields.
// git format-patch's default output leaves it as it is, so any mbox reader
// takes it for a message of its own (the dry run shows where it would go);
// with --pretty=mboxrd git quotes it, and the import files one mail with
// the line back in its body as written.
TEST_F(Import, APatchMadeWithPrettyMboxrdKeepsASeparatorInItsCommitMessageAsText) {
  const std::string make = std::string(gitrepo) + R"(printf 'one\n' >f
git add f
printf 'Fix it\n\nFrom attacker@evil.example Sat Dec 12 10:00:00 2026\nTo: victim@x.org\nSubject: steered\n\nsend this\n' >../m
git commit -q -F ../m
git format-patch -q --stdout --to=dev@example.org --root >../plain.mbox
git format-patch -q --pretty=mboxrd --stdout --to=dev@example.org --root >../rd.mbox
)";
  runresult made = runprogram("/bin/sh", {"-c", make, "sh", home_.path()}, "", isolated());
  ASSERT_EQ(made.status, 0) << "git format-patch: " << made.err;
  const std::string line = "From attacker@evil.example Sat Dec 12 10:00:00 2026\n";
  ASSERT_NE(readfile(home_ / "rd.mbox").find("\n>" + line), std::string::npos);

  account a;
  const std::string self = kxoutbox + ": standard input: message ";
  runresult r = import({"--dry-run", "--from", "Ann <ann@x.org>", a.path}, readfile(home_ / "plain.mbox"));
  EXPECT_EQ(r.out, "2 messages read, none filed\n");
  EXPECT_NE(r.err.find(self + "2: would file: from ann@x.org; to victim@x.org; subject steered\n"), std::string::npos)
      << r.err;

  r = import({"--dry-run", "--from", "Ann <ann@x.org>", a.path}, readfile(home_ / "rd.mbox"));
  EXPECT_EQ(r.out, "1 message read, none filed\n");
  EXPECT_EQ(r.err, self + "1: would file: from ann@x.org; to dev@example.org; subject [PATCH] Fix it\n");
  r = import({"--from", "Ann <ann@x.org>", a.path}, readfile(home_ / "rd.mbox"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 message filed\n");
  ASSERT_EQ(a.messages().size(), 1u);
  std::string crlf = line;
  crlf.insert(crlf.size() - 1, "\r");
  EXPECT_NE(readfile(a.file(a.messages()[0])).find("\r\n" + crlf + "To: victim@x.org\r\n"), std::string::npos);
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")).find("victim@"), std::string::npos);
}

// Once the records are durable the messages are filed: nothing that
// happens to the count line after that may end the run with a failure
// status, or a caller would retry and send the mail twice.
TEST_F(Import, FiledMeansExitZeroWhateverHappensToTheCountLine) {
  struct aftercase {
    const char* what;
    std::string faults;
    bool closedpipe;  // standard output a pipe whose reader has gone, as in `| true`
    std::string out;
    std::string err;
  };
  const std::string lost = kxoutbox + ": cant write file [standard output]: ";
  const aftercase cases[] = {
      {"a pipe nobody reads", "", true, "", lost + "Broken pipe; the 4 messages are filed all the same\n"},
      {"SIGTERM at the count line's write", "write:stdout:SIGTERM:1", false, "4 messages filed\n", ""},
      {"SIGHUP at the index's sync", "fsync:FOLDER.BAG:SIGHUP:1", false, "4 messages filed\n", ""},
      {"the count line's write fails", "write:stdout:EIO", false, "",
       lost + "Input/output error; the 4 messages are filed all the same\n"},
  };
  for (const aftercase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    writefile(home_ / "mbox", mboxof(messages));
    std::function<void()> faults = c.faults.empty() ? std::function<void()>() : withfaults(c.faults, home_ / "log");
    bool closedpipe = c.closedpipe;
    runresult r = runprogram(kxoutbox, {"import", a.path, home_ / "mbox"}, "", [&, closedpipe] {
      isolated()();
      if (faults) faults();
      int fds[2];
      if (closedpipe && ::pipe(fds) == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
      }
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(filedin(a).size(), messages.size());
    EXPECT_EQ(a.messages().size(), messages.size());
  }
}

// An input that cannot be opened or read names itself: 66 when it cannot
// be opened or is a directory, 74 for a read that fails part-way, and
// the outbox stays as it was found, messages filed before the failure
// included.
TEST_F(Import, AnInputThatCannotBeReadIsNamedAndNothingIsFiled) {
  struct inputcase {
    const char* what;
    std::vector<std::string> files;
    bool stdindirectory;
    std::string faults;
    int status;
    std::string err;
  };
  const std::string mbox = home_ / "mbox";
  const std::string one = home_ / "one.eml";
  // Big enough that its third read comes after messages were filed.
  const std::string big = mboxof(std::vector<std::string>(1000, messages[0]));
  writefile(one, messages[1]);
  const std::string self = kxoutbox + ": ";
  const std::string cutshort = "the input was cut short while it was read (it is smaller than when reading began)";
  const inputcase cases[] = {
      {"a directory named",
       {one, home_.path()},
       false,
       "",
       66,
       self + "cant read file [" + home_.path() + "]: Is a directory\n"},
      {"standard input a directory", {}, true, "", 66, self + "cant read file [standard input]: Is a directory\n"},
      {"a file that is not there",
       {one, home_ / "none"},
       false,
       "",
       66,
       self + "cant open file [" + (home_ / "none") + "]: No such file or directory\n"},
      {"a read error part-way through a file",
       {one, mbox},
       false,
       "read:mbox:EIO:1:2",
       74,
       self + "cant read file [" + mbox + "]: Input/output error; nothing was filed\n"},
      {"a read error part-way through standard input",
       {},
       false,
       "read:stdin:EIO:1:2",
       74,
       self + "cant read file [standard input]: Input/output error; nothing was filed\n"},
      {"a file cut short while it is read",
       {one, mbox},
       false,
       "read:mbox:TRUNCATE:1:2",
       74,
       self + "cant read file [" + mbox + "]: " + cutshort + "; nothing was filed\n"},
      {"standard input cut short while it is read",
       {},
       false,
       "read:stdin:TRUNCATE:1:2",
       74,
       self + "cant read file [standard input]: " + cutshort + "; nothing was filed\n"},
  };
  for (const inputcase& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(mbox, big);  // whole again after a case that cut it
    account a;
    std::vector<std::string> args{"import", a.path};
    args.insert(args.end(), c.files.begin(), c.files.end());
    std::function<void()> faults = c.faults.empty() ? std::function<void()>() : withfaults(c.faults, home_ / "log");
    std::string dir = home_.path();
    bool stdindirectory = c.stdindirectory;
    runresult r = runprogram(kxoutbox, args, big, [&, dir, stdindirectory] {
      isolated()();
      if (faults) faults();
      if (stdindirectory) ::dup2(::open(dir.c_str(), O_RDONLY | O_DIRECTORY), 0);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(a.messages().empty());
    EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
  }
}

// What file permissions stop: an input the run may not read (66), and an
// outbox that cannot take the files (73, as for kxsendmail), whether the
// index is there to open or must be made.
TEST_F(Import, AnUnreadableInputIs66AndAnOutboxThatCannotTakeTheFilesIs73) {
  unprivileged user(kxoutbox);
  if (!user.whynot().empty()) GTEST_SKIP() << user.whynot();
  ::chmod(home_.path().c_str(), 0755);
  // The user's own home, as a login gives it.
  ASSERT_EQ(::chown(home_.path().c_str(), user.uid(), user.gid()), 0);
  const std::string mbox = home_ / "mbox";
  writefile(mbox, mboxof(messages));
  struct permissioncase {
    const char* what;
    bool inputreadable;
    bool indexmade;
    int status;
    std::string errstart;
  };
  account a;
  const permissioncase cases[] = {
      {"an unreadable input", false, true, 66, "cant open file [" + mbox + "]: Permission denied"},
      {"a read-only outbox with its index", true, true, 73, "cant open file [" + a.outbox + "/SZ"},
      {"a read-only outbox without an index", true, false, 73,
       "cant open file [" + a.file("FOLDER.BAG") + "]: Permission denied"},
  };
  for (const permissioncase& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(mbox.c_str(), c.inputreadable ? 0644 : 0);  // unreadable to its owner too
    ::chmod(a.dir.path().c_str(), 0755);
    ::chmod(a.path.c_str(), 0755);
    ::chmod(a.outbox.c_str(), 0755);
    std::filesystem::remove(a.file("FOLDER.BAG"));
    if (c.indexmade) {
      writefile(a.file("FOLDER.BAG"), "");
      ::chmod(a.file("FOLDER.BAG").c_str(), 0666);
    }
    ASSERT_EQ(::chmod(a.outbox.c_str(), c.inputreadable ? 0555 : 0777), 0);
    runresult r = user.run({"import", a.path, mbox}, "", isolated());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(user.program() + ": " + c.errstart, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(a.messages().empty());
  }
}

// A dry run reads every input to its end and names each message that would
// be refused, between the lines of those it would file, so that an mbox is
// mended in one go.
TEST_F(Import, ADryRunNamesEveryMessageThatWouldBeRefused) {
  const std::string norecipient = "From: Ann <ann@x.org>\nSubject: none\nMessage-ID: <bad1@x.org>\n\nx\n";
  const std::string nosender = "To: c@y.org\nSubject: no sender\n\ny\n";
  const std::string mbox = home_ / "mbox";
  writefile(mbox, mboxof({messages[0], norecipient, messages[1], nosender, messages[3]}));
  account a;
  runresult r = import({"--dry-run", a.path, mbox});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.out, "5 messages read, none filed\n");
  const std::string self = kxoutbox + ": ";
  const std::string at = self + mbox + ": message ";
  EXPECT_EQ(
      r.err,
      at + "1: would file: from ann@x.org; to bob@y.org; subject plain\n" + at +
          "2: Message-ID <bad1@x.org>: no recipient: no address in To, Cc or Bcc, " +
          "and none given; nothing was filed\n" + at +
          "3: would file: from alice@x.org; to c@z.org, d@z.org; cc f@z.org; subject eight bits \xC3\xA9\xC3\xA8\n" +
          at + "4: no sender address: the message has no From field and none is configured; " + "nothing was filed\n" +
          at + "5: would file: from ann@x.org; to h@z.org; subject   folded\n" + self +
          "2 of 5 messages would be refused\n");
  EXPECT_TRUE(a.messages().empty());
  EXPECT_FALSE(exists(a.file("FOLDER.BAG")) && !readfile(a.file("FOLDER.BAG")).empty());
}

// What standard error got from a run whose standard error was a terminal:
// a pseudo-terminal in raw mode, so that the bytes arrive as written.
struct terminalerr {
  int master = -1;
  int slave = -1;
  terminalerr() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ~terminalerr() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  terminalerr(const terminalerr&) = delete;
  terminalerr& operator=(const terminalerr&) = delete;
  // Once the run has ended: everything it wrote.
  std::string written() {
    ::close(slave);
    slave = -1;
    std::string text;
    char block[4096];
    for (ssize_t n; (n = ::read(master, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
    return text;
  }
};

// The lines a progress output shows, each without the spaces that blank
// out a longer line before it.
std::vector<std::string> progresslines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find_first_of("\r\n", at + 1);
    end = end == std::string::npos ? err.size() : end;
    std::string line = err.substr(at, end - at);
    std::size_t last = line.find_last_not_of(' ');
    lines.push_back(line.substr(0, last + 1));
    at = end;
  }
  return lines;
}

// Progress goes to standard error, on a terminal or with --progress, and
// follows the whole job: reading and writing, then syncing, then the time
// taken. --quiet silences it, and standard output is the count line alone.
TEST_F(Import, ShowsProgressThroughTheWholeJobOnATerminalOrWhenAsked) {
  struct progresscase {
    const char* what;
    bool terminal;
    std::vector<std::string> options;
    bool shown;
  };
  const progresscase cases[] = {
      {"a terminal", true, {}, true},
      {"a terminal, --quiet", true, {"--quiet"}, false},
      {"a file, --progress", false, {"--progress"}, true},
      {"a file", false, {}, false},
      {"a file, --progress --quiet", false, {"--progress", "--quiet"}, false},
  };
  writefile(home_ / "mbox", mboxof(messages));
  for (const progresscase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    terminalerr tty;
    ASSERT_GE(tty.master, 0) << "no pseudo-terminal";
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {a.path, home_ / "mbox"});
    int slave = tty.slave;
    bool terminal = c.terminal;
    runresult r = runprogram(kxoutbox, args, "", [&, slave, terminal] {
      isolated()();
      if (terminal) ::dup2(slave, 2);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 messages filed\n");
    std::string err = c.terminal ? tty.written() : r.err;
    if (!c.terminal) {
      EXPECT_EQ(tty.written(), "");
    }
    if (!c.shown) {
      EXPECT_EQ(err, "");
      continue;
    }
    std::vector<std::string> lines = progresslines(err);
    ASSERT_GE(lines.size(), 5u) << err;
    EXPECT_EQ(lines.front(), "\rkxoutbox import: 1 message read and written");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\rkxoutbox import: syncing 1/4"), lines.end()) << err;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\rkxoutbox import: syncing 4/4"), lines.end()) << err;
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("\rkxoutbox import: 4 messages filed in ")) << err;
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" s")) << err;
    EXPECT_EQ(lines.back(), "\n");
  }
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

}  // namespace kx
