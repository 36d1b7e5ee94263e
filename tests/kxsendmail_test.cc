// End-to-end runs of the built kxsendmail on scratch accounts, compared byte
// for byte: the header rules on a table of messages, the command line, the
// configuration, the exit statuses, and the mail programs that really call
// sendmail (each test skipped, saying why, where its program is missing).
//
// Every run gets a scratch home and XDG_CONFIG_HOME and names its account
// itself, so that no configuration of the machine reaches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/textmode.h"
#include "testutil.h"

namespace kx {

namespace {

// The binary under test, its path supplied by the build through KXSENDMAIL_BINARY; run() execs it
// directly, and the newaliases and mailq tests reach it through symlinks of other names.
const std::string kxsendmail = KXSENDMAIL_BINARY;
// The X-mailer line the expectations place in every filed message, right after the Subject line
// and before any other kept field; a caller's own X-Mailer, in any letter case, does not survive
// beside it, as the table's second row shows.
const std::string mailer = "X-mailer: Tandu Korvex 1.1\r\n";

// Each LF becomes CR LF, as the outbox stores line breaks.
std::string crlf(std::string_view text) {
  // Each input byte becomes at most two output bytes, so twice the input's size is enough even
  // when every byte is LF; tocrlf returns the length it wrote and resize cuts the buffer to it.
  // For "a\nb" the buffer holds 6 bytes and ends as the 4 bytes "a\r\nb".
  std::string out(2 * text.size(), '\0');
  out.resize(tocrlf(text.data(), text.size(), out.data()));
  return out;
}

// The record fields a message decides: subject, recipient address,
// recipient as shown, sender address, sender name, joined by '|'.
std::string shownfields(const std::string& record) {
  // Fields are counted from 0, so the five wanted ones are 4 to 8 and a record needs at least 9 of
  // them.
  std::vector<std::string> f = recordfields(record);
  // A short record comes back as a marked string instead of an out-of-range index, so the
  // comparison fails and prints the record rather than aborting the test.
  if (f.size() < 9) return "short record: " + record;
  return f[4] + "|" + f[5] + "|" + f[6] + "|" + f[7] + "|" + f[8];
}

// For a child run as root: a host name of its own, and no /etc/mailname
// (the machine's is hidden under an empty file), so that the sender's
// domain comes from what the test chose. A child that cannot says why and
// exits 126.
void onhost(const std::string& host) {
  // New UTS and mount namespaces keep the host name and the bind mount to this child and what it
  // execs; making / recursively private stops the later bind mount from propagating to the rest of
  // the machine. The && chain stops at the first step that fails, so ok tells whether all three
  // worked.
  bool ok = ::unshare(CLONE_NEWUTS | CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::sethostname(host.data(), host.size()) == 0;
  // The bind mount is only tried where the file exists, since a missing /etc/mailname gives no
  // domain anyway; mounting /dev/null over it makes it read as empty.
  if (ok && ::access("/etc/mailname", F_OK) == 0)
    ok = ::mount("/dev/null", "/etc/mailname", nullptr, MS_BIND, nullptr) == 0;
  if (!ok) {
    // perror writes to the child's standard error, which the test captures, so the reason shows up
    // beside the status mismatch.
    std::perror("cannot set the host name of the run");
    // _Exit ends the child at once, without running the atexit handlers it inherited from the test
    // process; the test then sees 126 instead of the status it expects.
    std::_Exit(126);
  }
}

// A program's path, found as a shell would; empty when it is not there.
std::string findprogram(const std::string& name) {
  // With PATH unset the search falls back to /usr/bin and /bin.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The bound is <= so that the part after the last colon, even an empty one, is tried too; for
  // "/a:/b" and name "git" the candidates are /a/git and then /b/git, after which start lies past
  // the end and the loop stops.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    // The last directory has no colon after it, so the end of the string serves as one.
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(start, colon - start) + "/" + name;
    // The first directory holding an executable of that name wins, as in a shell's lookup.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

class Kxsendmail : public testing::Test {
 protected:
  void SetUp() override {
    // A system-wide configuration is one of the places the program consults (the no-account error
    // lists it last), and the tests cannot keep it out, so every test of this fixture is skipped
    // where the file exists.
    if (exists("/etc/kxpost.conf")) GTEST_SKIP() << "/etc/kxpost.conf on this machine would change every run";
    // The map is the whole environment a run gets: HOME and XDG_CONFIG_HOME point into the scratch
    // home where configure() writes, KXPOST_ACCOUNT names the fixture's account, and KXPOST_FROM
    // is nullopt, which applyenv turns into an unset variable, so the sender comes from the
    // message, options or configuration unless a test sets it.
    env_ = {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_ / "config"},
            {"KXPOST_ACCOUNT", acct_.path},
            {"KXPOST_FROM", std::nullopt}};
  }

  // Sets the run's environment; in the child, before exec.
  void applyenv() const {
    // Runs in the forked child, so it changes only that process; a test that edits env_ between
    // runs changes only the runs after the edit.
    for (const auto& [name, value] : env_) {
      // A present value overwrites whatever the test process inherited; nullopt removes the
      // variable altogether.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  runresult run(const std::vector<std::string>& args, std::string_view input) {
    // Every run of the binary under test goes through here, with the environment env_ holds at the
    // moment of the call.
    return runprogram(kxsendmail, args, input, [this] { applyenv(); });
  }

  // Runs a program other than kxsendmail in the same environment.
  runresult runother(const std::string& path, const std::vector<std::string>& args, std::string_view input) {
    // The environment also reaches every kxsendmail that program starts, which the Mailprograms
    // wrapper relies on.
    return runprogram(path, args, input, [this] { applyenv(); });
  }

  void configure(const std::string& text) {
    // The directories are made first, as the scratch home starts without them; tests call
    // configure again to change the configuration between runs, under the XDG_CONFIG_HOME that
    // SetUp put in env_.
    std::filesystem::create_directories(home_ / "config/kxpost");
    writeconfig(home_ / "config/kxpost/config", text);
  }

  // The message files in the order of their records.
  std::vector<std::string> filed() const {
    std::vector<std::string> out;
    for (const std::string& record : recordsof(readfile(acct_.file("FOLDER.BAG")))) {
      std::vector<std::string> f = recordfields(record);
      // Field 10 of a record names its message file inside the account; a record with fewer fields
      // yields a marked string, so a comparison fails with that record in view.
      out.push_back(f.size() > 10 ? readfile(acct_.file(f[10])) : "no file name: " + record);
    }
    return out;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // The same records in the same order as filed(), so the two lists line up entry for entry.
    for (const std::string& record : recordsof(readfile(acct_.file("FOLDER.BAG")))) out.push_back(shownfields(record));
    return out;
  }

  // The outbox as a failed run must leave it: no message, no record.
  void expectuntouched() const {
    // No message file may be left behind, not even a partly written one.
    EXPECT_TRUE(acct_.messages().empty());
    // The failure loops empty FOLDER.BAG before each run, so an empty string is what an untouched
    // record list reads as here.
    EXPECT_EQ(readfile(acct_.file("FOLDER.BAG")), "");
  }

  // The account named by KXPOST_ACCOUNT unless a test replaces or unsets it; its FOLDER.BAG lists
  // the records that filed() and shown() read.
  account acct_;
  // The scratch home that SetUp points HOME and XDG_CONFIG_HOME into.
  scratchdir home_;
  // Variable name to value; nullopt means the run gets the variable unset, not set to an empty
  // string.
  std::map<std::string, std::optional<std::string>> env_;
};

// One row of the header table: a run's arguments and standard input, the whole message file it
// must store, and the five record fields it must produce.
struct messagecase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::string stored;  // the whole message file
  std::string shown;   // subject|toaddr|shown|fromaddr|fromname
};

const std::string alice = "From: Alice Liddell <alice@example.org>\r\n";
const std::string asalice[] = {"-F", "Alice Liddell", "-f", "alice@example.org"};

TEST_F(Kxsendmail, HeaderRulesOnATableOfMessages) {
  // Each row runs the binary once on a fresh account. Across the rows the stored header begins
  // with From, then To, a Bcc only where an argument names someone no field names, then Subject
  // (empty when the input has none), then the X-mailer line and the other kept fields in input
  // order. The "several To fields" row merges two To lines into one, and the folded To and Subject
  // are unfolded while the folded Message-ID is stored as it came.
  const messagecase cases[] = {
      {"folded fields, kept fields as they came",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: Bob Tamber\n <bob@example.org>\nSubject: Lunch\n on Friday?\n"
       "Date: Sat, 12 Dec 2026 10:00:00 +0000\nMessage-ID:\n <lunch@example.org>\n\nHi Bob,\n",
       alice + "To: Bob Tamber <bob@example.org>\r\nSubject: Lunch on Friday?\r\n" + mailer +
           "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID:\r\n <lunch@example.org>\r\n\r\nHi Bob,\r\n",
       "Lunch on Friday?|bob@example.org|Bob Tamber|alice@example.org|Alice Liddell"},
      {"field names in any case; the caller's X-Mailer dropped",
       {"bob@example.org"},
       "FROM: Alice Liddell <alice@example.org>\nto: bob@example.org\nSUBJECT: s\nx-mailer: mine\nmime-version: 1.0\n\n"
       "b\n",
       alice + "To: bob@example.org\r\nSubject: s\r\n" + mailer + "mime-version: 1.0\r\n\r\nb\r\n",
       "s|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"quoted display names with commas",
       {"bob@example.org"},
       "From: \"Liddell, Alice\" <alice@example.org>\nTo: \"Tamber, Bob\" <bob@example.org>\nSubject: s\n\nb\n",
       "From: \"Liddell, Alice\" <alice@example.org>\r\nTo: \"Tamber, Bob\" <bob@example.org>\r\nSubject: s\r\n" +
           mailer + "\r\nb\r\n",
       "s|bob@example.org|Tamber, Bob|alice@example.org|Liddell, Alice"},
      {"several To fields",
       {"bob@example.org", "carol@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: bob@example.org\nTo: Carol <carol@example.org>\n\nb\n",
       alice + "To: bob@example.org, Carol <carol@example.org>\r\nSubject: \r\n" + mailer + "\r\nb\r\n",
       "|bob@example.org, Carol <carol@example.org>|bob@example.org, Carol <carol@example.org>|alice@example.org|"
       "Alice Liddell"},
      {"no To field: the arguments are the recipients",
       {"bob@example.org", "carol@example.org"},
       "From: Alice Liddell <alice@example.org>\nSubject: s\n\nb\n",
       alice + "To: bob@example.org, carol@example.org\r\nSubject: s\r\n" + mailer + "\r\nb\r\n",
       "s|bob@example.org, carol@example.org|bob@example.org, carol@example.org|alice@example.org|Alice Liddell"},
      {"a list argument and a name-and-address argument",
       {"Bob <bob@example.org>, carol@example.org", "\"Tamber, D.\" <dan@example.org> (desk)"},
       "From: Alice Liddell <alice@example.org>\nSubject: s\n\nb\n",
       alice + "To: bob@example.org, carol@example.org, dan@example.org\r\nSubject: s\r\n" + mailer + "\r\nb\r\n",
       "s|bob@example.org, carol@example.org, dan@example.org|bob@example.org, carol@example.org, "
       "dan@example.org|alice@example.org|Alice Liddell"},
      {"a recipient only given as an argument goes to Bcc",
       {"bob@example.org", "carol@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: Bob <bob@example.org>\nSubject: s\n\nb\n",
       alice + "To: Bob <bob@example.org>\r\nBcc: carol@example.org\r\nSubject: s\r\n" + mailer + "\r\nb\r\n",
       "s|bob@example.org|Bob|alice@example.org|Alice Liddell"},
      {"encoded words stay encoded",
       {"joerg@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\n"
       "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n\nb\n",
       alice + "To: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n" + mailer +
           "\r\nb\r\n",
       "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=|joerg@example.org|=?UTF-8?Q?J=C3=B6rg?=|alice@example.org|Alice Liddell"},
      {"8-bit text lands unchanged, in any character set",
       {"joerg@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: J\xC3\xB6rg <joerg@example.org>\nSubject: Gr\xFC\xDF"
       "e\nContent-Type: text/plain; charset=UTF-8\n\nGr\xC3\xBC\xC3\x9F"
       "e\n",
       alice + "To: J\xC3\xB6rg <joerg@example.org>\r\nSubject: Gr\xFC\xDF" + "e\r\n" + mailer +
           "Content-Type: text/plain; charset=UTF-8\r\n\r\nGr\xC3\xBC\xC3\x9F" + "e\r\n",
       "Gr\xFC\xDF" + std::string("e|joerg@example.org|J\xC3\xB6rg|alice@example.org|Alice Liddell")},
      {"CR LF input",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: s\r\n t\r\n\r\nb\r\n",
       alice + "To: Bob <bob@example.org>\r\nSubject: s t\r\n" + mailer + "\r\nb\r\n",
       "s t|bob@example.org|Bob|alice@example.org|Alice Liddell"},
      {"a lone dot ends the message without -i",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: bob@example.org\n\nfirst\n..\n.\nnot sent\n",
       alice + "To: bob@example.org\r\nSubject: \r\n" + mailer + "\r\nfirst\r\n..\r\n",
       "|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"a lone dot is data with -i",
       {"-i", "bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: bob@example.org\n\nfirst\n.\nsent\n",
       alice + "To: bob@example.org\r\nSubject: \r\n" + mailer + "\r\nfirst\r\n.\r\nsent\r\n",
       "|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"a lone dot is data with -oi",
       {"-oi", "bob@example.org"},
       "To: bob@example.org\n\n.\n",
       std::string("From: Cron <cron@example.org>\r\nTo: bob@example.org\r\nSubject: \r\n") + mailer + "\r\n.\r\n",
       "|bob@example.org|bob@example.org|cron@example.org|Cron"},
      {"a lone dot in the header block ends it all",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nSubject: s\n.\nTo: carol@example.org\n\nbody\n",
       alice + "To: bob@example.org\r\nSubject: s\r\n" + mailer + "\r\n",
       "s|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"an mbox From line",
       {"bob@example.org"},
       "From alice@example.org Sat Dec 12 10:00:00 2026\nFrom: Alice Liddell <alice@example.org>\nTo: bob@example.org\n"
       "\nb\n",
       alice + "To: bob@example.org\r\nSubject: \r\n" + mailer + "\r\nb\r\n",
       "|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"no empty line at all, no body",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nTo: bob@example.org\nSubject: s",
       alice + "To: bob@example.org\r\nSubject: s\r\n" + mailer + "\r\n",
       "s|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"no empty line: the first line that is no field starts the body",
       {"bob@example.org"},
       "From: Alice Liddell <alice@example.org>\nSubject: s\nhi, Bob\nmore\n",
       alice + "To: bob@example.org\r\nSubject: s\r\n" + mailer + "\r\nhi, Bob\r\nmore\r\n",
       "s|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"},
      {"echo hi | kxsendmail bob",
       {"bob@example.org"},
       "hi\n",
       std::string("From: Cron <cron@example.org>\r\nTo: bob@example.org\r\nSubject: \r\n") + mailer + "\r\nhi\r\n",
       "|bob@example.org|bob@example.org|cron@example.org|Cron"},
  };
  // A sender for the rows whose input has no From line, such as the "echo hi" and "-oi" rows; rows
  // with their own From keep it, so the message's From outranks KXPOST_FROM.
  env_["KXPOST_FROM"] = "Cron <cron@example.org>";
  for (const messagecase& c : cases) {
    // Names the row in every failure, since all rows share one test.
    SCOPED_TRACE(c.what);
    // A new account per row, so each outbox must hold exactly one message and one record
    // afterwards, whatever earlier rows filed.
    account fresh;
    env_["KXPOST_ACCOUNT"] = fresh.path;
    runresult r = run(c.args, c.input);
    // An ASSERT here ends the whole test at the first row that fails to file, printing that run's
    // standard error; the rows after it do not run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(fresh.messages().size(), 1u);
    // messages()[0] is the only message file, as the assertion just above proves.
    EXPECT_EQ(readfile(fresh.file(fresh.messages()[0])), c.stored);
    std::vector<std::string> recs = recordsof(readfile(fresh.file("FOLDER.BAG")));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(shownfields(recs[0]), c.shown);
  }
}

// The kept fields and the empty line that ends the header block count in the
// size as body text does: 1536 characters are 2K, 1535 would be 1K.
TEST_F(Kxsendmail, KeptFieldsAndTheEmptyLineCountInTheSize) {
  // From 18 (one less than its 19), To 13, Subject 11, X-mailer 27, the
  // kept field 9 and its x's, the empty line 1.
  const std::string field = "X-Long: " + std::string(1536 - 18 - 13 - 11 - 27 - 9 - 1, 'x') + "\n";
  // With the lengths given in the comment above, the field carries 1457 x's: 1536 minus 18, 13,
  // 11, 27, 9 and 1. The input's last "\n" is the empty line that ends the header block, and there
  // is no body.
  runresult r = run({"a@x.test"}, "From: A <a@x.test>\nTo: a@x.test\nSubject: s\n" + field + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The size lands in the record as a whole-K figure, so the record list's text is searched for
  // de("|2K|").
  EXPECT_NE(readfile(acct_.file("FOLDER.BAG")).find(de("|2K|")), std::string::npos);
  EXPECT_EQ(filed()[0].size(), 1536u + 1 + 6);  // the From line counts one less; six line breaks are CR LF
}

TEST_F(Kxsendmail, OptionsCallersPassAreAcceptedAndTheirArgumentsAreNoRecipients) {
  const std::vector<std::string> args = {"-oem",
                                         "-oee",
                                         "-odi",
                                         "-odb",
                                         "-oQ/var/spool/mqueue",
                                         "-B",
                                         "8BITMIME",
                                         "-B7BIT",
                                         "-N",
                                         "never",
                                         "-R",
                                         "hdrs",
                                         "-V",
                                         "envid",
                                         "-X",
                                         "/dev/null",
                                         "-h",
                                         "3",
                                         "-C",
                                         "/etc/mail/sendmail.cf",
                                         "-L",
                                         "tag",
                                         "-O",
                                         "Timeout=1",
                                         "-oX",
                                         "-v",
                                         "-U",
                                         "-n",
                                         "-G",
                                         "-m",
                                         "-bm",
                                         "-em",
                                         "-vi",
                                         "-r",
                                         "r@example.org",
                                         "--",
                                         "bob@example.org"};
  env_["KXPOST_FROM"] = "Cron <cron@example.org>";
  // The stored body keeps its lone dot, which without -i would end the message, as the table
  // shows; of these arguments only the grouped "-vi" holds an i.
  runresult r = run(args, "Subject: s\n\nfirst\n.\nsecond\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The configured name is Cron's address's, not -r's.
  EXPECT_EQ(filed(), std::vector<std::string>{"From:  <r@example.org>\r\nTo: bob@example.org\r\nSubject: s\r\n" +
                                              mailer + "\r\nfirst\r\n.\r\nsecond\r\n"});
}

TEST_F(Kxsendmail, TakesRecipientsFromTheFieldsWithT) {
  env_["KXPOST_FROM"] = "Alice Liddell <alice@example.org>";
  runresult r = run({"-ti", "dan@example.org"},
                    "To: bob@example.org\nCc: Carol <carol@example.org>\nBcc: eve@example.org\n\n.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filed(), std::vector<std::string>{alice +
                                              "To: bob@example.org\r\nCc: Carol <carol@example.org>\r\n"
                                              "Bcc: eve@example.org, dan@example.org\r\nSubject: \r\n" +
                                              mailer + "\r\n.\r\n"});
}

TEST_F(Kxsendmail, TheSenderComesFromTheMessageThenTheOptionsThenTheConfigurationThenTheLogin) {
  // The configured sender is in place for every row, so each row shows either what outranks it or
  // when it applies.
  configure("from = Configured Sender <configured@example.org>\n");
  struct sendercase {
    std::vector<std::string> args;
    std::string input;
    std::string from;
  };
  // Row by row: a message From with a name beats -F; a From without one takes -F's name, here
  // joined to the option; an address other than the configured one gets an empty name, while the
  // configured one, even in other letter case, gets the configured name; -f's angle brackets are
  // dropped; "<>" from -f and an empty From fall back to the configuration; an empty -F leaves the
  // configured address nameless.
  const sendercase cases[] = {
      {{"-F", "Given", "b@x.test"}, "From: Alice <alice@x.test>\n\n", "From: Alice <alice@x.test>\r\n"},
      {{"-FGiven", "b@x.test"}, "From: alice@x.test\n\n", "From: Given <alice@x.test>\r\n"},
      // The configured name is the configured address's, and no other's.
      {{"b@x.test"}, "From: a@example.org\n\n", "From:  <a@example.org>\r\n"},
      {{"b@x.test"}, "From: Configured@Example.org\n\n", "From: Configured Sender <Configured@Example.org>\r\n"},
      {{"-f", "<given@x.test>", "b@x.test"}, "Subject: s\n\n", "From:  <given@x.test>\r\n"},
      {{"-f", "<>", "b@x.test"}, "Subject: s\n\n", "From: Configured Sender <configured@example.org>\r\n"},
      {{"-F", "", "b@x.test"}, "Subject: s\n\n", "From:  <configured@example.org>\r\n"},
      {{"b@x.test"}, "From: \"\"\n\n", "From: Configured Sender <configured@example.org>\r\n"},
  };
  for (const sendercase& c : cases) {
    account fresh;
    env_["KXPOST_ACCOUNT"] = fresh.path;
    runresult r = run(c.args, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string stored = readfile(fresh.file(fresh.messages()[0]));
    // Compares the first stored line through its LF, so the expectation includes the CR LF; a
    // failure prints the input, as this loop sets no SCOPED_TRACE.
    EXPECT_EQ(stored.substr(0, stored.find('\n') + 1), c.from) << c.input;
  }
}

// Nothing configured: the login, at a domain no DNS look-up gave: the
// configured domain, else /etc/mailname, else a host name with a dot, else
// the mail is refused, as an outbox cannot send from a bare login name.
TEST_F(Kxsendmail, AnUnqualifiedSenderGetsADomainOrIsRefused) {
  // onhost needs the privileges to unshare namespaces, mount and set the host name, which this
  // test only assumes root has.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a run a host name of its own";
  // The expected sender and error texts are built from the login name of the user running the
  // test; no sender is configured in any row.
  std::string login = testenv().whoami().name;
  ASSERT_FALSE(login.empty());
  struct hostcase {
    std::string config;
    std::string host;
    std::string input;
    int status;
    std::string from;  // or the error
  };
  // Reading the rows: with no configured domain a dotted host name gives the domain and a dotless
  // one ("vm") gives none, so the run is refused with 65; a configured domain wins over the host
  // name; and "root@vm", whose domain has no dot, is treated as bare "root" and qualified the same
  // way. adminaddr alone does not qualify a sender.
  const hostcase cases[] = {
      {"", "host.example.net", "Subject: s\n\n", 0, "From: <" + login + "@host.example.net>"},
      {"domain = example.org\n", "host.example.net", "Subject: s\n\n", 0, "From: <" + login + "@example.org>"},
      {"", "vm", "Subject: s\n\n", 65,
       "kxsendmail: the sender address " + login +
           " has no domain, and neither domain in the configuration, /etc/mailname nor the host name gives one; "
           "nothing was filed\n"},
      // cron's own From line, without and with adminaddr: root is no address
      // a mail client can send from, adminaddr or not.
      {"adminaddr = admin@example.org\n", "vm", "From: root (Cron Daemon)\n\n", 65,
       "kxsendmail: the sender address root has no domain, and neither domain in the configuration, /etc/mailname "
       "nor the host name gives one; nothing was filed\n"},
      {"adminaddr = admin@example.org\ndomain = example.org\n", "vm", "From: root (Cron Daemon)\n\n", 0,
       "From: <root@example.org>"},
      // mutt's From without "set from": a host name without a dot is no domain.
      {"", "vm", "From: Root <root@vm>\n\n", 65,
       "kxsendmail: the sender address root@vm has no domain with a dot, and neither domain in the configuration, "
       "/etc/mailname nor the host name gives one; nothing was filed\n"},
      {"", "host.example.net", "From: Root <root@vm>\n\n", 0, "From: <root@host.example.net>"},
      {"domain = example.org\n", "vm", "From: Root <root@vm>\n\n", 0, "From: <root@example.org>"},
  };
  for (const hostcase& c : cases) {
    SCOPED_TRACE(c.config + c.host + c.input);
    // Rewritten for every row, the empty string included, so no row inherits an earlier row's
    // domain or adminaddr.
    configure(c.config);
    account fresh;
    env_["KXPOST_ACCOUNT"] = fresh.path;
    // The child first takes env_ and then its own host name and hidden /etc/mailname; both happen
    // after the fork, so the test process keeps its own.
    runresult r = runprogram(kxsendmail, {"b@x.org"}, c.input, [&] {
      applyenv();
      onhost(c.host);
    });
    ASSERT_EQ(r.status, c.status) << r.err;
    // A refused row must leave its fresh account without a message file, and its error is the
    // whole of standard error.
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.from);
      EXPECT_TRUE(fresh.messages().empty());
      continue;
    }
    std::string stored = readfile(fresh.file(fresh.messages().at(0)));
    // The stored From line, up to its CR LF.
    std::string fromline = stored.substr(0, stored.find("\r\n"));
    EXPECT_EQ(fromline.substr(0, 6) + fromline.substr(fromline.find('<')), c.from) << fromline;
  }
}

TEST_F(Kxsendmail, TheAccountComesFromTheOptionThenTheEnvironmentThenTheFiles) {
  // Two more accounts, one given by --account and one named by the configuration file; acct_ is
  // still the one KXPOST_ACCOUNT names.
  account option;
  account fromfile;
  // The file also gives a sender, so every run here has one and the runs differ only in where
  // their account comes from.
  configure("account = " + fromfile.path + "\nfrom = A <a@x.test>\n");
  // The option beats both the environment and the file, in its separate and its joined form, so
  // option ends up with two messages.
  ASSERT_EQ(run({"--account", option.path, "b@x.test"}, "Subject: option\n\n").status, 0);
  ASSERT_EQ(run({"--account=" + option.path, "b@x.test"}, "Subject: option again\n\n").status, 0);
  // Without the option, KXPOST_ACCOUNT wins over the file's account line, so this message goes to
  // acct_.
  ASSERT_EQ(run({"b@x.test"}, "Subject: environment\n\n").status, 0);
  env_["KXPOST_ACCOUNT"] = std::nullopt;
  // Only with KXPOST_ACCOUNT unset is the file's account used.
  ASSERT_EQ(run({"b@x.test"}, "Subject: file\n\n").status, 0);
  EXPECT_EQ(option.messages().size(), 2u);
  EXPECT_EQ(acct_.messages().size(), 1u);
  EXPECT_EQ(fromfile.messages().size(), 1u);

  // Without XDG_CONFIG_HOME, ~/.config/kxpost/config, where "~/" is the home.
  scratchdir otherhome;
  // The account folder has to exist beforehand; a missing one is refused, as the status test
  // further down shows.
  std::filesystem::create_directories(otherhome / "acct/OUTBOX.FLD");
  std::filesystem::create_directories(otherhome / ".config/kxpost");
  // "~/acct" is expected to resolve against HOME, that is otherhome, where the folder was made.
  writeconfig(otherhome / ".config/kxpost/config", "account = ~/acct\nfrom = A <a@x.test>\n");
  // With XDG_CONFIG_HOME unset and HOME moved, the file under ~/.config is the one read, and the
  // earlier configuration under the first home is no longer reached.
  env_["XDG_CONFIG_HOME"] = std::nullopt;
  env_["HOME"] = otherhome.path();
  runresult r = run({"b@x.test"}, "Subject: home\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(messagesin(otherhome / "acct/OUTBOX.FLD").size(), 1u);
}

// The address fields the outbox sends to, each run end to end: what a mail
// client could read as a recipient the caller never named is refused, and
// of the addresses the run writes itself, none is written twice in a field.
TEST_F(Kxsendmail, EveryAddressIsAccountedFor) {
  // One run: its configuration, arguments and header block; the expected status; then either the
  // stored lines between From and Subject or the whole standard error; and, when filed, record
  // fields 5 and 6.
  struct fieldcase {
    const char* what;
    std::string config;
    std::vector<std::string> args;
    std::string fields;  // the header block, before "\n\nb\n"
    int status;
    std::string stored;      // the lines after From, up to Subject; or the error line
    std::string shown = "";  // toaddr|shown, when filed
  };
  const std::string admin = "adminaddr = admin@example.org\n";
  // Every refusal in this table ends with this text.
  const std::string refused = "; nothing was filed\n";
  // The rows fall into three kinds. Fields an address parser would misread (a ';' for a comma, a
  // fragment, loose words, an open quote or comment) are refused with 65, quoting the text at
  // fault. Unqualified names become adminaddr or take the configured domain, a rewritten address
  // being dropped where that same field already holds it. Any Resent- field, in any letter case,
  // is refused with or without -t. A caller's own duplicates, even in other letter case, are
  // stored as written.
  const fieldcase cases[] = {
      {"a ';' used as a comma",
       admin,
       {"-t"},
       "To: bob@example.org;carol@example.org",
       65,
       "kxsendmail: the To field holds \"bob@example.org;carol@example.org\", which is not an address" + refused},
      {"a fragment after an address",
       admin,
       {"bob@example.org"},
       "Cc: bob@example.org, carol@",
       65,
       "kxsendmail: the Cc field holds \"carol@\", which is not an address" + refused},
      {"words that are no address",
       admin,
       {"-t"},
       "To: bob@example.org, not an address, @@@",
       65,
       "kxsendmail: the To field holds \"not an address\", which is not an address" + refused},
      {"a quote left open",
       admin,
       {"-t"},
       "To: \"Bob <bob@example.org>",
       65,
       "kxsendmail: the To field holds \"\"Bob <bob@example.org>\", which is not an address" + refused},
      {"a comment left open",
       admin,
       {"-t"},
       "Bcc: bob@example.org (desk",
       65,
       "kxsendmail: the Bcc field holds \"(desk\", which is not an address" + refused},
      {"words after the angle address",
       admin,
       {"-t"},
       "To: Bob <bob@example.org> carol@example.org",
       65,
       "kxsendmail: the To field holds \"Bob <bob@example.org> carol@example.org\", which is not an address" + refused},
      {"a group and its closing ';'",
       admin,
       {"-t"},
       "To: team: bob@example.org, Carol <carol@example.org>;",
       0,
       "To: team: bob@example.org, Carol <carol@example.org>;\r\n",
       "team: bob@example.org, Carol <carol@example.org>;|team: bob@example.org, Carol <carol@example.org>;"},
      {"an empty group",
       admin,
       {"bob@example.org"},
       "To: undisclosed-recipients:;",
       0,
       "To: undisclosed-recipients:;\r\nBcc: bob@example.org\r\n",
       "undisclosed-recipients:;|undisclosed-recipients:;"},
      {"the caller's own duplicates stay as written",
       admin,
       {"-t"},
       "To: bob@example.org, Bob <BOB@example.org>",
       0,
       "To: bob@example.org, Bob <BOB@example.org>\r\n",
       "bob@example.org, Bob <BOB@example.org>|bob@example.org, Bob <BOB@example.org>"},
      {"mail -s x root user1 www-data",
       admin,
       {"root", "user1", "www-data"},
       "Subject: x",
       0,
       "To: admin@example.org\r\n",
       "admin@example.org|admin@example.org"},
      {"a rewrite that repeats the caller's own address",
       admin,
       {"-t"},
       "To: root, admin@example.org",
       0,
       "To: admin@example.org\r\n",
       "admin@example.org|admin@example.org"},
      {"rewrites with names and comments",
       admin,
       {"-t"},
       "To: Charlie Root <root>, ops (on call), a@example.org",
       0,
       "To: Charlie Root <admin@example.org>, a@example.org\r\n",
       "Charlie Root <admin@example.org>, a@example.org|Charlie Root <admin@example.org>, a@example.org"},
      {"domain rewrites",
       "domain = example.org\n",
       {"-t"},
       "To: root, ops, root@example.org, ops",
       0,
       "To: ops@example.org, root@example.org\r\n",
       "ops@example.org, root@example.org|ops@example.org, root@example.org"},
      {"only within the field a rewrite lands in",
       admin,
       {"root", "ops"},
       "To: root",
       0,
       "To: admin@example.org\r\nBcc: admin@example.org\r\n",
       "admin@example.org|admin@example.org"},
      {"a blank after Name <addr>",
       admin,
       {"bob@example.org"},
       "To: Bob <bob@example.org> ",
       0,
       "To: Bob <bob@example.org>\r\n",
       "bob@example.org|Bob"},
      {"Resent-To with -t",
       admin,
       {"-t"},
       "To: bob@example.org\nResent-To: carol@example.org",
       65,
       "kxsendmail: the message has a Resent-To field: an outbox cannot resend a message, for it has no envelope; "
       "send it as a new message" +
           refused},
      {"Resent-Cc without -t",
       admin,
       {"bob@example.org", "carol@example.org"},
       "To: bob@example.org\nRESENT-CC: carol@example.org",
       65,
       "kxsendmail: the message has a RESENT-CC field: an outbox cannot resend a message, for it has no envelope; "
       "send it as a new message" +
           refused},
      {"Resent-Bcc alone",
       admin,
       {"bob@example.org"},
       "Resent-Bcc:",
       65,
       "kxsendmail: the message has a Resent-Bcc field: an outbox cannot resend a message, for it has no envelope; "
       "send it as a new message" +
           refused},
  };
  // A fixed sender, so every stored message starts with the same From line and the table lists
  // only what follows it.
  env_["KXPOST_FROM"] = "A <a@example.org>";
  for (const fieldcase& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each row, so a row without adminaddr does not keep the previous row's.
    configure(c.config);
    account fresh;
    env_["KXPOST_ACCOUNT"] = fresh.path;
    // The header block is followed by the empty line and a one-line body, matching the "\r\nb\r\n"
    // the expectation ends with.
    runresult r = run(c.args, c.fields + "\n\nb\n");
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.stored);
      EXPECT_TRUE(fresh.messages().empty());
      continue;
    }
    EXPECT_EQ(r.err, "");
    // Only the "mail -s x" row gives a subject; every other stored message has an empty Subject
    // line.
    std::string subject = c.fields.starts_with("Subject: x") ? "Subject: x\r\n" : "Subject: \r\n";
    EXPECT_EQ(readfile(fresh.file(fresh.messages().at(0))),
              "From: A <a@example.org>\r\n" + c.stored + subject + mailer + "\r\nb\r\n");
    // Field 5 is the recipient address and field 6 the recipient as shown, as in shownfields.
    std::vector<std::string> f = recordfields(recordsof(readfile(fresh.file("FOLDER.BAG"))).at(0));
    EXPECT_EQ(f.at(5) + "|" + f.at(6), c.shown);
  }
}

// The address lines of a stored message: its From, To, Cc and Bcc lines.
std::string addresslines(const std::string& stored) {
  // Reads the header only: it stops at the empty line that ends it (end == at) or where no CR LF
  // follows, and turns each kept line's CR LF into LF. Lines are matched by their start, so folded
  // continuation lines and all other fields are left out.
  std::string lines;
  for (std::size_t at = 0; at < stored.size();) {
    std::size_t end = stored.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = stored.substr(at, end - at);
    // Exact prefixes, letter case and space included; a stored "FROM:" line would not match.
    for (const char* name : {"From: ", "To: ", "Cc: ", "Bcc: "}) {
      if (line.starts_with(name)) lines += line + "\n";
    }
    at = end + 2;
  }
  return lines;
}

// mutt without "set from" writes "root@vm": a host name without a dot, no
// domain a mail server takes. Such an address is its local part alone, and
// then what "root" would be, from every source: replaced by adminaddr or
// given @domain as a recipient, given the domain as a sender, refused where
// nothing gives one. (The sender's domain from /etc/mailname or the host
// name: AnUnqualifiedSenderGetsADomainOrIsRefused.)
TEST_F(Kxsendmail, AnAddressWhoseDomainHasNoDotIsItsLocalPart) {
  // The path configure() writes, needed here to remove the file between rows and to match its name
  // in the configuration errors.
  const std::string config = home_ / "config/kxpost/config";
  const std::string domain = "domain = example.org\n";
  const std::string admin = "adminaddr = admin@example.org\n";
  const struct {
    const char* what;
    std::string config;
    std::optional<std::string> envfrom;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string lines;  // the stored address lines, or the error
  } cases[] = {
      {"every field, with domain",
       domain,
       {},
       {"-t"},
       "From: Root <root@vm>\nTo: root@vm\nCc: Ops <ops@vm>, a@x.org\nBcc: b@vm (backup)\n\n",
       0,
       "From: Root <root@example.org>\nTo: root@example.org\nCc: Ops <ops@example.org>, a@x.org\n"
       "Bcc: b@example.org (backup)\n"},
      {"every field, with adminaddr",
       admin + domain,
       {},
       {"-t"},
       "From: Root <root@vm>\nTo: root@vm\nCc: Ops <ops@vm>, a@x.org\nBcc: b@vm (backup)\n\n",
       0,
       "From: Root <root@example.org>\nTo: admin@example.org\nCc: Ops <admin@example.org>, a@x.org\n"
       "Bcc: admin@example.org (backup)\n"},
      {"arguments, with domain",
       domain,
       {},
       {"-f", "a@x.org", "root@vm", "Ops <ops@vm>"},
       "Subject: s\n\n",
       0,
       "From:  <a@x.org>\nTo: root@example.org, ops@example.org\n"},
      {"arguments, with adminaddr",
       admin,
       {},
       {"-f", "a@x.org", "root@vm"},
       "To: root@vm\n\n",
       0,
       "From:  <a@x.org>\nTo: admin@example.org\n"},
      {"a recipient with nothing to become",
       "",
       {},
       {"-f", "a@x.org", "root@vm"},
       "Subject: s\n\n",
       65,
       "kxsendmail: unqualified recipient root@vm in the To field: set adminaddr or domain in the configuration so "
       "that the mail client can send to it; nothing was filed\n"},
      {"-f, with domain",
       domain,
       {},
       {"-f", "root@vm", "a@x.org"},
       "Subject: s\n\n",
       0,
       "From:  <root@example.org>\nTo: a@x.org\n"},
      {"the configuration's from, with domain",
       domain + "from = Root <root@vm>\n",
       {},
       {"a@x.org"},
       "Subject: s\n\n",
       0,
       "From: Root <root@example.org>\nTo: a@x.org\n"},
      {"the configuration's from, without domain",
       admin + "from = Root <root@vm>\n",
       {},
       {"a@x.org"},
       "Subject: s\n\n",
       78,
       "kxsendmail: " + config +
           ":2: from's address root@vm has no domain with a dot: write it with one, or set domain\n"},
      {"KXPOST_FROM, with domain",
       domain,
       "Root <root@vm>",
       {"a@x.org"},
       "Subject: s\n\n",
       0,
       "From: Root <root@example.org>\nTo: a@x.org\n"},
      {"KXPOST_FROM, without domain",
       "",
       "Root <root@vm>",
       {"a@x.org"},
       "Subject: s\n\n",
       78,
       "kxsendmail: KXPOST_FROM: from's address root@vm has no domain with a dot: write it with one, or set "
       "domain\n"},
      {"a dotted domain stays",
       "",
       {},
       {"-t"},
       "From: a@x.org\nTo: b@mail.example\n\n",
       0,
       "From:  <a@x.org>\nTo: b@mail.example\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first makes an empty config string mean no configuration file at all, not
    // an empty one.
    std::filesystem::remove(config);
    if (!c.config.empty()) configure(c.config);
    // nullopt in most rows, which unsets the variable for the run.
    env_["KXPOST_FROM"] = c.envfrom;
    account fresh;
    env_["KXPOST_ACCOUNT"] = fresh.path;
    runresult r = run(c.args, c.input);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.lines);
      EXPECT_TRUE(fresh.messages().empty());
      continue;
    }
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(fresh.messages().size(), 1u);
    // Only the address lines are compared; the rest of the message is left to other tests.
    EXPECT_EQ(addresslines(readfile(fresh.file(fresh.messages()[0]))), c.lines);
  }
}

TEST_F(Kxsendmail, UnqualifiedRecipientsBecomeTheAdminAddressAsForCron) {
  // Both keys are needed: adminaddr receives the mail for the bare "root" recipient, while domain
  // qualifies root as the sender.
  configure("adminaddr = alice@example.org\ndomain = host.example.org\n");
  // A report as cron writes it: bare "root" in From and To, a Subject holding "<root@host>", and
  // non-ASCII bytes in the body; none of these may be refused.
  const std::string cron =
      "From: root (Cron Daemon)\nTo: root\nSubject: Cron <root@host> run-parts /etc/cron.daily\n"
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n"
      "X-Cron-Env: <SHELL=/bin/sh>\nX-Cron-Env: <HOME=/root>\nX-Cron-Env: <LOGNAME=root>\n\n"
      "/etc/cron.daily/logrotate:\nerror: \xE2\x80\x9C/var/log/x\xE2\x80\x9D missing\n";
  // Exactly as Debian's cron runs it.
  runresult r = run({"-i", "-FCronDaemon", "-B8BITMIME", "-oem", "root"}, cron);
  ASSERT_EQ(r.status, 0) << r.err;
  // The From keeps the name -F gave and qualifies root with the configured domain, the recipient
  // becomes adminaddr, and the Subject's "<root@host>" is stored as written, Subject being no
  // address field.
  EXPECT_EQ(filed(),
            std::vector<std::string>{
                "From: CronDaemon <root@host.example.org>\r\nTo: alice@example.org\r\n"
                "Subject: Cron <root@host> run-parts /etc/cron.daily\r\n" +
                mailer +
                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                "Content-Transfer-Encoding: 8bit\r\nX-Cron-Env: <SHELL=/bin/sh>\r\nX-Cron-Env: <HOME=/root>\r\n"
                "X-Cron-Env: <LOGNAME=root>\r\n\r\n/etc/cron.daily/logrotate:\r\n"
                "error: \xE2\x80\x9C/var/log/x\xE2\x80\x9D missing\r\n"});
  // The record follows the stored header: the rewritten recipient, the qualified sender address
  // and -F's name.
  EXPECT_EQ(shown(), std::vector<std::string>{"Cron <root@host> run-parts /etc/cron.daily|alice@example.org|"
                                              "alice@example.org|root@host.example.org|CronDaemon"});
}

// One run expected to fail, with its exit status and standard error.
struct failurecase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;  // the whole of standard error, or its start when it ends in "..."
};

TEST_F(Kxsendmail, EachFailureIsOneLineAnExitStatusAndAnUntouchedOutbox) {
  // The usage line that some errors append after "; ".
  const std::string usage =
      "usage: kxsendmail [-t] [-i] [-f address] [-F name] [--account DIR] [--] [recipient ...] < message";
  // Unsupported modes (-bs, -bd, -bt, -bv, -q) and bad options or arguments give 64, a control
  // character in -F, -f, -r, --account or a recipient being shown as \xNN; problems with the
  // recipients or the message give 65 and end with "nothing was filed". Only the first unknown
  // option is reported, and an option after a recipient counts as a recipient.
  const failurecase cases[] = {
      {"no recipient argument",
       {},
       "To: a@x.test\n\n",
       64,
       "kxsendmail: no recipient given (name them, or give -t to take them from the message); " + usage + "\n"},
      {"SMTP on standard input",
       {"-bs"},
       "",
       64,
       "kxsendmail: -bs (SMTP on standard input) is not supported: kxsendmail files the message on its standard "
       "input\n"},
      {"daemon mode", {"-bd"}, "", 64, "kxsendmail: -bd (running as a daemon) is not supported: ...\n"},
      {"address test mode", {"-bt"}, "", 64, "kxsendmail: -bt (address test mode) is not supported: ...\n"},
      {"verifying", {"-bv", "a@x.test"}, "", 64, "kxsendmail: -bv (verifying addresses) is not supported: ...\n"},
      {"queue runs", {"-q30m"}, "", 64, "kxsendmail: -q (processing a queue) is not supported\n"},
      {"queue runs alone", {"-q"}, "", 64, "kxsendmail: -q (processing a queue) is not supported\n"},
      {"an unknown option", {"-x", "a@x.test"}, "", 64, "kxsendmail: unknown option -x; " + usage + "\n"},
      {"an unknown long option",
       {"--verbose", "a@x.test"},
       "",
       64,
       "kxsendmail: unknown option --verbose; " + usage + "\n"},
      {"unknown options that drive a terminal",
       {"-\x1B", "--\x1B]0;t\x07\xC2\x9B", "a@x.test"},
       "",
       64,
       "kxsendmail: unknown option -\\x1B; " + usage + "\n"},
      {"an unknown long option that drives a terminal",
       {"--\x1B]0;t\x07\xC2\x9B", "a@x.test"},
       "",
       64,
       "kxsendmail: unknown option --\\x1B]0;t\\x07\\x9B; " + usage + "\n"},
      {"an option after a recipient is a recipient",
       {"a@x.test", "-f"},
       "",
       65,
       "kxsendmail: unqualified recipient -f in the To field: set adminaddr or domain in the configuration so that "
       "the mail client can send to it; nothing was filed\n"},
      {"-f last", {"-f"}, "", 64, "kxsendmail: option -f needs an argument\n"},
      {"--account last", {"--account"}, "", 64, "kxsendmail: --account needs a folder\n"},
      {"an argument without an address",
       {"Alice Liddell"},
       "",
       64,
       "kxsendmail: the argument \"Alice Liddell\" holds no address\n"},
      {"a sender name with a line break",
       {"-F", "Eve\nBcc: x@y.test", "a@x.test"},
       "",
       64,
       "kxsendmail: -F \"Eve\\x0ABcc: x@y.test\" holds a control character\n"},
      {"a sender address with a line break",
       {"-f", "e@x.test\r", "a@x.test"},
       "",
       64,
       "kxsendmail: -f \"e@x.test\\x0D\" holds a control character\n"},
      {"-r with a tab, in one word",
       {"-r\te@x.test", "a@x.test"},
       "",
       64,
       "kxsendmail: -r \"\\x09e@x.test\" holds a control character\n"},
      {"an account with a line break",
       {"--account=/a\n/b", "a@x.test"},
       "",
       64,
       "kxsendmail: --account \"/a\\x0A/b\" holds a control character\n"},
      {"a recipient whose quoted local part hides header lines",
       {"--", "\"a\nBcc: evil@example.net\nX: \"@example.org"},
       "",
       64,
       "kxsendmail: the argument \"\"a\\x0ABcc: evil@example.net\\x0AX: \"@example.org\" holds a control "
       "character\n"},
      {"a recipient hiding a Subject line behind CR LF",
       {"\"x\r\nSubject: hacked\r\nX: \"@example.org"},
       "",
       64,
       "kxsendmail: the argument \"\"x\\x0D\\x0ASubject: hacked\\x0D\\x0AX: \"@example.org\" holds a control "
       "character\n"},
      {"a control byte at the start",
       {"\x01"
        "a@x.test"},
       "",
       64,
       "kxsendmail: the argument \"\\x01a@x.test\" holds a control character\n"},
      {"a DEL in the domain",
       {"a@x.test\x7F.org"},
       "",
       64,
       "kxsendmail: the argument \"a@x.test\\x7F.org\" holds a control character\n"},
      {"a line break in a display name",
       {"Bob\n <b@x.test>"},
       "",
       64,
       "kxsendmail: the argument \"Bob\\x0A <b@x.test>\" holds a control character\n"},
      {"a semicolon used as a comma",
       {"bob@example.org;carol@example.org"},
       "",
       64,
       "kxsendmail: the argument \"bob@example.org;carol@example.org\" holds \"bob@example.org;carol@example.org\", "
       "which is not one address\n"},
      {"a fragment after an address",
       {"bob@example.org, carol@"},
       "",
       64,
       "kxsendmail: the argument \"bob@example.org, carol@\" holds \"carol@\", which is not one address\n"},
      {"words after the angle address",
       {"Bob <bob@example.org> junk"},
       "",
       64,
       "kxsendmail: the argument \"Bob <bob@example.org> junk\" holds \"Bob <bob@example.org> junk\", which is not "
       "one address\n"},
      {"two addresses without a comma",
       {"a@x.test b@x.test"},
       "",
       64,
       "kxsendmail: the argument \"a@x.test b@x.test\" holds \"a@x.test b@x.test\", which is not one address\n"},
      {"a To address that is no recipient",
       {"a@x.test"},
       "To: a@x.test, b@x.test\n\n",
       65,
       "kxsendmail: b@x.test in the To field is not among the recipients given, and the outbox cannot leave it out; "
       "nothing was filed\n"},
      {"a To address that is no recipient, with controls in it",
       {"a@x.test"},
       "To: a@x.test, \"b\x1B]0;t\x07\xC2\x9B\xE2\x80\xAE\"@x.test\n\n",
       65,
       "kxsendmail: \"b\\x1B]0;t\\x07\\x9B\\u202E\"@x.test in the To field is not among the recipients given, and the "
       "outbox cannot leave it out; nothing was filed\n"},
      {"no recipient with -t",
       {"-t"},
       "Subject: s\n\n",
       65,
       "kxsendmail: no recipient: no address in To, Cc or Bcc, and none given; nothing was filed\n"},
      {"an unqualified recipient",
       {"root"},
       "Subject: s\n\n",
       65,
       "kxsendmail: unqualified recipient root in the To field: set adminaddr or domain in the configuration so that "
       "the mail client can send to it; nothing was filed\n"},
      {"an unqualified recipient holding controls",
       {"-t"},
       "To: \"r\x1B[2J\xC2\x9B\"\n\n",
       65,
       "kxsendmail: unqualified recipient \"r\\x1B[2J\\x9B\" in the To field: set adminaddr or domain in the "
       "configuration so that the mail client can send to it; nothing was filed\n"},
      {"a header block over 1 MiB",
       {"a@x.test"},
       "Subject: " + std::string(1 << 20, 's') + "\n\nb\n",
       65,
       "kxsendmail: the header block is longer than 1 MiB; nothing was filed\n"},
  };
  // A sender for every row, so no row fails for lack of one.
  env_["KXPOST_FROM"] = "A <a@x.test>";
  for (const failurecase& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share acct_, so its FOLDER.BAG is emptied before each, letting expectuntouched see
    // that this run added nothing.
    writefile(acct_.file("FOLDER.BAG"), "");
    runresult r = run(c.args, c.input);
    // EXPECT rather than ASSERT, so one failing row still lets the others run.
    EXPECT_EQ(r.status, c.status);
    // An expectation ending in "...\n" is checked as a prefix: its last four characters are
    // dropped and the output is compared over the same length, so for the -bd row everything up to
    // "is not supported: " must match and the rest is free.
    if (c.err.ends_with("...\n")) EXPECT_EQ(r.err.substr(0, c.err.size() - 4), c.err.substr(0, c.err.size() - 4));
    else EXPECT_EQ(r.err, c.err);
    // Standard error must hold exactly one line break, so each failure is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    expectuntouched();
  }
}

// 100 KB of "g:g:g:..." made GMime's parser recurse until the stack
// overflowed: each source of address text refuses it, with its own
// status, before GMime sees it. A configuration file holds at most 64 KiB.
TEST_F(Kxsendmail, AGroupInsideAGroupIsRefusedFromEverySource) {
  // Appends "g:" until the text reaches 102400 bytes, that is 100 KiB; as each step adds two bytes
  // it ends after exactly 51200 steps.
  std::string deep;
  while (deep.size() < 100 * 1024) deep += "g:";
  // The shared tail of every error except the last row's.
  const std::string nested =
      "holds a group inside a group (a second \":\" before the group's \";\"), which no address list has";
  // Used to remove the configuration between rows and to match its path in the configuration row's
  // error.
  const std::string config = home_ / "config/kxpost/config";
  // Each row feeds the nested text through one source: status 65 for the message's fields, 64 for
  // arguments and options, 78 for KXPOST_FROM and the configuration. The argument row's error
  // quotes only the argument's first 64 bytes and "...", and the configured from is cut to 64000
  // bytes to stay under the 64 KiB limit. The last row checks a separate bound with a 4104-byte
  // mailbox.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> envfrom;
    std::string configfrom;
    int status;
    std::string err;
  } cases[] = {
      {"From", {"a@x.test"}, "From: " + deep + "\nSubject: s\n\n", {}, "", 65, "the From field " + nested},
      {"To", {"-t"}, "To: " + deep + "\n\n", {}, "", 65, "the To field " + nested},
      {"Cc", {"-t"}, "To: a@x.test\nCc: " + deep + "\n\n", {}, "", 65, "the Cc field " + nested},
      {"Bcc", {"-t"}, "Bcc: a@x.test, team: b@x.test, " + deep + "\n\n", {}, "", 65, "the Bcc field " + nested},
      {"a recipient argument",
       {deep},
       "Subject: s\n\n",
       {},
       "",
       64,
       "the argument \"" + deep.substr(0, 64) + "...\" " + nested},
      {"-f", {"-f", deep, "a@x.test"}, "Subject: s\n\n", {}, "", 64, "-f " + nested},
      {"-r in one word", {"-r" + deep, "a@x.test"}, "Subject: s\n\n", {}, "", 64, "-r " + nested},
      {"KXPOST_FROM", {"a@x.test"}, "Subject: s\n\n", deep, "", 78, "KXPOST_FROM: from " + nested},
      {"the configuration's from",
       {"a@x.test"},
       "Subject: s\n\n",
       {},
       deep.substr(0, 64000),
       78,
       config + ":1: from " + nested},
      {"a mailbox over 4,096 bytes",
       {"-t"},
       "To: a@x.test, " + std::string(4097, 'b') + "@x.test\n\n",
       {},
       "",
       65,
       "the To field holds a mailbox of more than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(acct_.file("FOLDER.BAG"), "");
    // Each row sets KXPOST_FROM itself, nullopt unsetting it.
    env_["KXPOST_FROM"] = c.envfrom;
    std::filesystem::remove(config);
    // Only the configuration row writes a file; the others run without one.
    if (!c.configfrom.empty()) configure("from = " + c.configfrom + "\n");
    runresult r = run(c.args, c.input);
    // A signal would mean the recursion described above had brought the run down; each row must
    // end by exiting.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    // Only the 65 rows, refused after the message was read, carry "; nothing was filed"; the 64
    // and 78 errors end at the reason.
    const char* filed = c.status == 65 ? "; nothing was filed" : "";
    EXPECT_EQ(r.err, "kxsendmail: " + c.err + filed + "\n");
    expectuntouched();
  }
}

TEST_F(Kxsendmail, ConfigurationAndOutboxFailuresHaveTheirOwnStatuses) {
  // With no option, no variable and no configuration file yet, no account can be found: 78, and
  // the error lists every place looked at, the configuration path being under this test's
  // XDG_CONFIG_HOME.
  env_["KXPOST_ACCOUNT"] = std::nullopt;
  runresult r = run({"a@x.test"}, "Subject: s\n\n");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.err, "kxsendmail: no account configured; looked at --account, KXPOST_ACCOUNT, " + (home_ / "config") +
                       "/kxpost/config, /etc/kxpost.conf\n");

  configure("account = /a\nfrom Alice\n");
  r = run({"a@x.test"}, "Subject: s\n\n");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.err, "kxsendmail: " + (home_ / "config") + "/kxpost/config:2: not a \"key = value\" line\n");

  // The account comes back through the environment, so the next two failures come from the
  // configured sender: an address without a domain, then a name without an address.
  configure("from = nobody\n");
  env_["KXPOST_ACCOUNT"] = acct_.path;
  r = run({"a@x.test"}, "Subject: s\n\n");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.err, "kxsendmail: " + (home_ / "config") +
                       "/kxpost/config:1: from's address nobody has no domain: write it with one, or set domain\n");
  configure("from = Alice Liddell\n");
  r = run({"a@x.test"}, "Subject: s\n\n");
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.err, "kxsendmail: " + (home_ / "config") + "/kxpost/config:1: from \"Alice Liddell\" holds no address\n");

  // A valid sender and an account folder that does not exist inside a fresh scratch folder: status
  // 73, and the error names the FOLDER.BAG path it could not open.
  configure("from = A <a@x.test>\n");
  scratchdir empty;
  r = run({"--account", empty / "account", "a@x.test"}, "Subject: s\n\n");
  EXPECT_EQ(r.status, 73);
  EXPECT_EQ(r.err, "kxsendmail: cant open file [" + (empty / "account") +
                       "/OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist\n");
}

// The sample configuration of docs/mail-programs.md, as a user pastes it:
// the indented block that starts with its "# ~/.config/kxpost/config" line.
std::string docsample() {
  // KXPOST_MAILDOC is the documentation file's path, supplied by the build.
  std::string readme = readfile(KXPOST_MAILDOC);
  // The block starts at its comment line, indented by four spaces, and runs to the first empty
  // line after it.
  std::size_t begin = readme.find("    # ~/.config/kxpost/config\n");
  std::size_t end = readme.find("\n\n", begin);
  // Returns "" when either mark is missing, so the caller's ASSERT on the sample fails and prints
  // it.
  if (begin == std::string::npos || end == std::string::npos) return "";
  std::string sample;
  // Walks the block line by line, up to and including the line that ends at `end`, dropping each
  // line's four-space indent: "    # ~/...\n    from = x\n" becomes "# ~/...\nfrom = x\n".
  for (std::size_t at = begin; at < end + 1;) {
    std::size_t lf = readme.find('\n', at);
    sample += readme.substr(at + 4, lf + 1 - at - 4);
    at = lf + 1;
  }
  return sample;
}

// The configuration means what it says, and only a file no one else can
// change decides what root does for cron.
TEST_F(Kxsendmail, TheConfigurationMeansWhatItSays) {
  // The sample is used as written, so a change to the documentation that breaks it fails here.
  std::string sample = docsample();
  ASSERT_NE(sample.find("adminaddr = alice@example.org     #"), std::string::npos) << sample;
  configure(sample);
  // KXPOST_ACCOUNT is unset for this run, so the expectation holds only if the sample's account
  // line resolves to korvex/alice under the scratch home.
  std::filesystem::create_directories(home_ / "korvex/alice/OUTBOX.FLD");
  env_["KXPOST_ACCOUNT"] = std::nullopt;
  const std::string cron = "From: root (Cron Daemon)\nTo: root\nSubject: s\n\nb\n";
  runresult r = run({"-FCronDaemon", "-i", "root"}, cron);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> stored = messagesin(home_ / "korvex/alice/OUTBOX.FLD");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(readfile(home_ / ("korvex/alice/OUTBOX.FLD/" + stored[0])),
            "From: CronDaemon <root@example.org>\r\nTo: alice@example.org\r\nSubject: s\r\n" + mailer + "\r\nb\r\n");

  // A mailbox's quotes are its name's, a '#' in them no comment.
  configure("from = \"Team #1\" <team@example.org>  # the team's\n");
  // Back to the fixture's account, so filed() reads what the next runs file.
  env_["KXPOST_ACCOUNT"] = acct_.path;
  r = run({"b@example.org"}, "Subject: s\n\nb\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The quotes are gone from the stored name; the '#1' inside them stays part of it, while "# the
  // team's" after the mailbox is dropped as a comment.
  EXPECT_EQ(filed().at(0).substr(0, filed().at(0).find('\n') + 1), "From: Team #1 <team@example.org>\r\n");

  const std::string config = home_ / "config/kxpost/config";
  // A way to make the configuration file untrustworthy, and the reason the run must give for
  // refusing it.
  struct distrust {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  // The second row hands the file to uid and gid 65534, which only root can do; the loop below
  // skips it otherwise.
  const distrust cases[] = {
      {"group-writable", [&] { ::chmod(config.c_str(), 0664); }, "it is writable by group or others (chmod go-w)"},
      {"another user's", [&] { ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0); },
       "it is owned by another user than root or you"},
  };
  for (const distrust& c : cases) {
    SCOPED_TRACE(c.what);
    if (::geteuid() != 0 && std::string(c.what) == "another user's") continue;  // only root gives files away
    // Only the record list is emptied; the message file filed by the '#' run above stays, so a
    // refused run must leave the count of message files at one.
    writefile(acct_.file("FOLDER.BAG"), "");
    // A fresh configuration first, which make() then spoils.
    configure("from = A <a@example.org>\n");
    c.make();
    r = run({"b@example.org"}, "Subject: s\n\nb\n");
    // Both rows give 78, the reason following the file name.
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.err, "kxsendmail: cant read file [" + config + "]: " + c.reason + "\n");
    EXPECT_EQ(acct_.messages().size(), 1u);
  }

  // A link to a file of one's own, as dotfile managers make, is that file.
  std::filesystem::remove(config);
  writeconfig(home_ / "dotfile", "from = Linked <linked@example.org>\n");
  // The link points at a file the test's own user wrote in the scratch home; the run must follow
  // it rather than distrust it.
  ASSERT_EQ(::symlink((home_ / "dotfile").c_str(), config.c_str()), 0);
  r = run({"b@example.org"}, "Subject: s\n\nb\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // back() is the newest record, the only one filed since the list was emptied, as the distrust
  // rows filed nothing.
  EXPECT_EQ(filed().back().substr(0, filed().back().find('\n') + 1), "From: Linked <linked@example.org>\r\n");
}

// An error reading the configuration other than permissions may pass: 75,
// so that the caller tries again instead of dropping the mail; permission
// denied is the user's to fix, 78.
TEST_F(Kxsendmail, AConfigurationThatCannotBeReadIsRetriedUnlessItIsPermissions) {
  // A valid configuration, so the only failure is the one injected below.
  configure("from = A <a@example.org>\n");
  writefile(acct_.file("FOLDER.BAG"), "");
  scratchdir logdir;
  runresult r = runprogram(kxsendmail, {"b@example.org"}, "Subject: s\n\nb\n", [&] {
    applyenv();
    // withfaults returns a callable that the child invokes before exec; it injects an EIO into
    // opening the configuration, and the library logs its calls to logdir/calls.
    withfaults("open:config:EIO:1", logdir / "calls")();
  });
  // An empty log means no fault was injected, and the status check below would then prove nothing.
  ASSERT_NE(readfile(logdir / "calls"), "") << "the fault library never came into play";
  // 75, the status that has the caller retry, with the message strerror gives for EIO.
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err, "kxsendmail: cant open file [" + (home_ / "config/kxpost/config") + "]: Input/output error\n");
  expectuntouched();

  // A user other than the test's, for a real permission failure; whynot() says why none is
  // available, and then the rest of the test is skipped.
  unprivileged user(kxsendmail);
  if (!user.whynot().empty()) GTEST_SKIP() << user.whynot();
  scratchdir home;
  std::filesystem::create_directories(home / "config/kxpost");
  // Opens the folders to others, so the other user can reach the file and meet its own mode.
  for (const std::string& folder : {home.path(), home / "config", home / "config/kxpost"}) {
    ::chmod(folder.c_str(), 0755);
  }
  // The user's own home, so that it is the one looked in.
  ASSERT_EQ(::chown(home.path().c_str(), user.uid(), user.gid()), 0);
  // Written by the test process, so owned by it, and mode 0600 keeps the other user out.
  writefile(home / "config/kxpost/config", "from = A <a@example.org>\n");
  ::chmod((home / "config/kxpost/config").c_str(), 0600);
  // When the run does not change user, mode 0 alone has to make the open fail.
  if (!user.changesuser()) ::chmod((home / "config/kxpost/config").c_str(), 0);
  env_["HOME"] = home.path();
  env_["XDG_CONFIG_HOME"] = home / "config";
  // Runs as the other user with this home; the open is denied, and that must give 78, not the 75
  // of a retryable error.
  r = user.run({"b@example.org"}, "Subject: s\n\nb\n", [this] { applyenv(); });
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.err, "kxsendmail: cant open file [" + (home / "config/kxpost/config") + "]: Permission denied\n");
}

TEST_F(Kxsendmail, ASignalBeforeTheRecordEndsTheRunWith75AndLeavesNothing) {
  // Emptied so expectuntouched can tell that no record was written.
  writefile(acct_.file("FOLDER.BAG"), "");
  // Standard input stays open after the write, so the run is still reading the body when the
  // signal comes.
  spawned run(kxsendmail, {"-f", "a@x.test", "b@x.test"}, [this] { applyenv(); });
  // Only part of a message, a header block and one body line, with no end of input yet.
  ASSERT_TRUE(run.write("Subject: s\n\nfirst part of the body\n"));
  // The message file exists once the header block was read.
  ASSERT_TRUE(waitfor([this] { return !acct_.messages().empty(); }, 30));
  ::kill(run.pid(), SIGTERM);
  // The run must end with an exit status rather than die of the signal, having removed the message
  // file it had made.
  runresult r = run.wait(30);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err, "kxsendmail: interrupted by SIGTERM; nothing was filed\n");
  expectuntouched();
}

TEST_F(Kxsendmail, HelpAndVersion) {
  scratchdir dir;
  // Both options write to standard output and must succeed with nothing on standard error.
  for (const char* option : {"--help", "--version"}) {
    std::string out = dir / "out";
    runresult r = runprogram(kxsendmail, {option}, "", [&] {
      // In the child, standard output is sent to a file that the test reads afterwards.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string text = readfile(out);
    // KXPOST_VERSION comes from the build.
    if (std::string(option) == "--version") EXPECT_EQ(text, std::string("kxsendmail ") + KXPOST_VERSION + "\n");
    else EXPECT_NE(text.find("usage: kxsendmail"), std::string::npos) << text;
  }
}

// Scripts run newaliases (or sendmail -bi) after setting up a mail system;
// an outbox has no aliases, so both do nothing, successfully.
TEST_F(Kxsendmail, NewaliasesDoesNothing) {
  scratchdir dir;
  std::string newaliases = dir / "newaliases";
  // The program is expected to act as newaliases when run under that name.
  ASSERT_EQ(::symlink(kxsendmail.c_str(), newaliases.c_str()), 0);
  // With no account named anywhere, the runs must still succeed.
  env_["KXPOST_ACCOUNT"] = std::nullopt;  // not even a configuration is needed
  // Three runs, in this order: -bi, then the link without and with -v.
  const runresult runs[] = {run({"-bi"}, ""), runother(newaliases, {}, ""), runother(newaliases, {"-v"}, "")};
  for (const runresult& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // acct_, which these runs no longer name, stays empty.
  EXPECT_TRUE(acct_.messages().empty());
}

// -bp, and a run by the name mailq, list the configured account's queue as
// kxoutbox list does, and file nothing.
TEST_F(Kxsendmail, ListsTheQueueWithBpAndAsMailq) {
  // As sendmail and Postfix say it, for the scripts that look for it.
  runresult empty = run({"-bp"}, "");
  // First with the account as the fixture made it, then with an empty FOLDER.BAG, the same text.
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "Mail queue is empty\n");
  writefile(acct_.file("FOLDER.BAG"), "");
  empty = run({"-bp"}, "");
  EXPECT_EQ(empty.out, "Mail queue is empty\n");

  env_["KXPOST_FROM"] = "A <a@x.org>";
  ASSERT_EQ(run({"bob@y.org"}, "Subject: queued\n\nbody\n").status, 0);
  std::string name = acct_.messages().at(0);
  scratchdir dir;
  std::string mailq = dir / "mailq";
  // The same binary under the name mailq.
  ASSERT_EQ(::symlink(kxsendmail.c_str(), mailq.c_str()), 0);
  for (bool asmailq : {false, true}) {
    SCOPED_TRACE(asmailq ? "mailq" : "-bp");
    runresult r = asmailq ? runother(mailq, {}, "") : run({"-bp"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A listing line holds, among its columns, the message file name, the recipient and the
    // subject, each set off by two spaces.
    EXPECT_NE(r.out.find("  " + name + "  bob@y.org  queued\n"), std::string::npos) << r.out;
    // Listing files nothing.
    EXPECT_EQ(acct_.messages().size(), 1u);
  }
  // With the outbox folder gone, -bp fails with 66 instead of reporting an empty queue.
  std::filesystem::remove_all(acct_.outbox);
  EXPECT_EQ(run({"-bp"}, "").status, 66);
}

// A record's fields reach a terminal as kxoutbox list shows them: ESC, C1
// controls (in UTF-8 and as Latin-1 bytes) and bidirectional overrides
// escaped, encoded words decoded, the address beside a name that differs.
TEST_F(Kxsendmail, BpEscapesControlCharactersAsTheListingDoes) {
  const std::string subject =
      "\x1B]0;owned\x07 a\xC2\x9B"
      "2J b\x9B c\xE2\x80\xAEgpj.exe =?UTF-8?Q?=E2=81=A6x?=";
  const std::string name =
      "\xE2\x80\xAB"
      "boss@example.org\xE2\x81\xA9";
  const std::string addr = "exfil@attacker.example\x1B[8m";
  // Two records written directly, the first with control characters and direction overrides in its
  // subject, recipient address and recipient name.
  writefile(acct_.file("FOLDER.BAG"),
            de("3|0|126-12-12|16:40:18|" + subject + "|" + addr + "|" + name + "|a@x.org|A|1K|SZTEST01|\r\n") +
                de("3|0|126-12-12|16:41:00|plain|bob@y.org|bob@y.org|a@x.org|A|1K|SZTEST02|\r\n"));
  // Only the first record gets a message file; in the expected output only the second line begins
  // with "! ".
  writefile(acct_.file("SZTEST01"), "");
  runresult r = run({"-bp"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first line shows the name and, as it differs from the address, the address in angle
  // brackets; each control or override appears as an escape, and the subject's encoded word
  // appears decoded.
  EXPECT_EQ(r.out,
            "  2026-12-12 16:40:18     1K  SZTEST01  \\u202Bboss@example.org\\u2069 <exfil@attacker.example\\x1B[8m>  "
            "\\x1B]0;owned\\x07 a\\x9B2J b\\x9B c\\u202Egpj.exe \\u2066x\n"
            "! 2026-12-12 16:41:00     1K  SZTEST02  bob@y.org  plain\n");
}

// The mail programs that call sendmail, pointed at a recording wrapper that
// keeps what each call got and then runs kxsendmail with it: the filed
// message is compared with what the program sent.
class Mailprograms : public Kxsendmail {
 protected:
  void SetUp() override {
    Kxsendmail::SetUp();
    // A skip in the base SetUp must stop this one too, or the wrapper would be written for a test
    // that will not run.
    if (IsSkipped()) return;
    wrapper_ = work_ / "sendmail";
    // The wrapper numbers its calls from 0 by counting the sent.* files already in work_, saves
    // its arguments one per line as args.N and its standard input as sent.N, then execs kxsendmail
    // with the same arguments and the saved input; so sent(0) is what the first call received.
    writefile(wrapper_, "#!/bin/sh\nn=$(ls " + work_.path() + " | grep -c '^sent\\.')\nprintf '%s\\n' \"$@\" > " +
                            work_.path() + "/args.$n\ncat > " + work_.path() + "/sent.$n\nexec " + kxsendmail +
                            " \"$@\" < " + work_.path() + "/sent.$n\n");
    ::chmod(wrapper_.c_str(), 0755);
  }

  // What call n sent; args(n) is its argument list, one per line.
  std::string sent(int n) const { return readfile(work_ / ("sent." + std::to_string(n))); }
  std::string args(int n) const { return readfile(work_ / ("args." + std::to_string(n))); }

  // The header line `name` of what call n sent, with its continuation lines,
  // stored as CR LF.
  std::string field(int n, const std::string& name) const {
    std::string text = sent(n);
    // Searches backwards from the end of the header block, so the last such field in the header is
    // taken and the body is never searched; with no empty line, rfind searches the whole text.
    std::size_t at = text.rfind(name + ": ", text.find("\n\n"));
    // The match must start a line, so a name found inside another field's text does not count; a
    // missing field gives a marked string that fails the comparison visibly.
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return "(no " + name + " field)";
    // The field ends at the first line break not followed by a space or tab, so folded lines come
    // along: "Subject: a\n b\nTo: x" gives "Subject: a\r\n b\r\n".
    std::size_t end = text.find('\n', at);
    while (end + 1 < text.size() && (text[end + 1] == ' ' || text[end + 1] == '\t')) end = text.find('\n', end + 1);
    return crlf(text.substr(at, end + 1 - at));
  }
  // Joins the fields in the order given, the order the expectations store them in.
  std::string fields(int n, const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& name : names) out += field(n, name);
    return out;
  }
  std::string body(int n) const {
    std::string text = sent(n);
    // Everything after the first empty line, in CR LF form, as it is stored.
    return crlf(text.substr(text.find("\n\n") + 2));
  }

  // Holds the wrapper, the per-call files and any script a test writes.
  scratchdir work_;
  std::string wrapper_;
};

TEST_F(Mailprograms, GitSendEmailWithATwoPatchSeriesAndABcc) {
  std::string git = findprogram("git");
  if (git.empty() || !exists("/usr/lib/git-core/git-send-email")) GTEST_SKIP() << "git send-email is not installed";
  // git send-email is also skipped where Perl cannot load Mail::Address.
  if (runother("/usr/bin/perl", {"-MMail::Address", "-e", "1"}, "").status != 0) {
    GTEST_SKIP() << "git send-email needs Perl's Mail::Address (libmailtools-perl)";
  }
  // Keeps the machine's system-wide git configuration out of the run.
  env_["GIT_CONFIG_NOSYSTEM"] = "1";
  // The script makes three commits, turns the last two into patches and sends both through the
  // wrapper ($2) to one To and one Bcc recipient; set -e makes any failing step fail the script.
  const std::string script =
      "set -e\ncd \"$1\"\ngit init -q repo\ncd repo\n"
      "git config user.name 'Alice Liddell'\ngit config user.email alice@example.org\n"
      "printf 'one\\n' > a\ngit add a\ngit commit -qm 'Add a'\n"
      "printf 'two\\n' >> a\ngit commit -qam 'Grow a'\nprintf 'three\\n' >> a\ngit commit -qam 'Grow a again'\n"
      "git format-patch -q -2 -o ../patches\n"
      "git send-email --sendmail-cmd=\"$2\" --to bob@example.org --bcc carol@example.org --confirm=never "
      "--suppress-cc=all --quiet ../patches/*.patch >/dev/null\n";
  writefile(work_ / "send.sh", script);
  // $1 is the work folder, $2 the wrapper.
  runresult r = runother("/bin/sh", {work_ / "send.sh", work_.path(), wrapper_}, "");
  ASSERT_EQ(r.status, 0) << r.err;

  const char* subjects[] = {"[PATCH 1/2] Grow a", "[PATCH 2/2] Grow a again"};
  std::vector<std::string> expected;
  for (int n = 0; n < 2; ++n) {
    // Each call gets -i and both recipients; the Bcc recipient reaches kxsendmail only as an
    // argument, and the stored message names it on a Bcc line.
    EXPECT_EQ(args(n), "-i\nbob@example.org\ncarol@example.org\n");
    // The fields git writes that are kept as they came, in stored order; only the second patch
    // carries In-Reply-To and References.
    std::vector<std::string> kept = {"Date", "Message-Id"};
    if (n == 1) kept.insert(kept.end(), {"In-Reply-To", "References"});
    kept.insert(kept.end(), {"MIME-Version", "Content-Transfer-Encoding"});
    expected.push_back(alice + "To: bob@example.org\r\nBcc: carol@example.org\r\nSubject: " + subjects[n] + "\r\n" +
                       mailer + fields(n, kept) + "\r\n" + body(n));
  }
  EXPECT_EQ(filed(), expected);
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "[PATCH 1/2] Grow a|bob@example.org|bob@example.org|alice@example.org|Alice Liddell",
                         "[PATCH 2/2] Grow a again|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"}));
  // The second patch's body holds the added "three" line.
  EXPECT_NE(body(1).find("+three\r\n"), std::string::npos);
}

TEST_F(Mailprograms, MailxWithASubjectAndACc) {
  // s-nail is preferred, with mailx as the fallback.
  std::string mailx = findprogram("s-nail");
  if (mailx.empty()) mailx = findprogram("mailx");
  if (mailx.empty()) GTEST_SKIP() << "neither s-nail nor mailx is installed";
  // The mta variable points the program at the wrapper, and the body holds a lone dot that must
  // survive.
  runresult r = runother(mailx,
                         {"-:/", "-S", "mta=" + wrapper_, "-S", "from=Alice Liddell <alice@example.org>", "-s",
                          "Lunch, Friday?", "-c", "Carol <carol@example.org>", "bob@example.org"},
                         "Shall we?\n.\nSee you.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // With -i among the arguments the lone dot in the body is kept, as the expected body shows; the
  // recipients, Cc included, follow "--".
  EXPECT_EQ(args(0), "-i\n--\nbob@example.org\ncarol@example.org\n");
  // s-nail itself writes the Cc line without the name.
  EXPECT_EQ(filed(), std::vector<std::string>{
                         alice + "To: bob@example.org\r\n" + field(0, "Cc") + "Subject: Lunch, Friday?\r\n" + mailer +
                         fields(0, {"Date", "Message-ID", "User-Agent"}) + "\r\nShall we?\r\n.\r\nSee you.\r\n"});
  EXPECT_EQ(shown(),
            std::vector<std::string>{"Lunch, Friday?|bob@example.org|bob@example.org|alice@example.org|Alice Liddell"});
}

// s-nail writes a subject as many encoded words, B and Q mixed, some
// holding a character's first bytes and the next the rest, folded over
// lines: -bp and kxoutbox list read each run of words in one character set
// whole.
TEST_F(Mailprograms, MailxEncodedSubjectsAreListedWhole) {
  std::string snail = findprogram("s-nail");
  if (snail.empty()) GTEST_SKIP() << "s-nail is not installed";
  env_["LC_ALL"] = "C.UTF-8";  // s-nail encodes the subject from the locale's character set
  // Two subjects with multibyte characters; the second is long enough to be folded over lines.
  const std::string subjects[] = {
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x94 stra\xC3\x9F"
      "e \xE2\x9C\x93",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x94 stra\xC3\x9F"
      "e \xE2\x9C\x93 und noch viel mehr Text, damit die Zeile lang wird und umbricht "
      "\xE2\x9C\x93\xE2\x9C\x93\xE2\x9C\x93 \xC3\x84\xC3\x96\xC3\x9C",
  };
  for (const std::string& subject : subjects) {
    runresult r = runother(
        snail,
        {"-:/", "-S", "mta=" + wrapper_, "-S", "from=Alice <alice@example.org>", "-s", subject, "bob@example.org"},
        "body\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // What s-nail wrote is what this is about.
  ASSERT_NE(field(0, "Subject").find("?= =?utf-8?B?IOKAlA==?="), std::string::npos) << field(0, "Subject");
  ASSERT_NE(field(1, "Subject").find("\r\n =?utf-8?"), std::string::npos) << field(1, "Subject");

  runresult bp = run({"-bp"}, "");
  EXPECT_EQ(bp.status, 0) << bp.err;
  std::vector<std::string> lines;
  // Splits -bp's output into lines, dropping each LF.
  for (std::size_t at = 0, end; (end = bp.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(bp.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 2u) << bp.out;
  for (std::size_t i = 0; i < 2; ++i) {
    // Each line must end with the recipient and the subject decoded whole, byte for byte as it was
    // given to s-nail.
    EXPECT_TRUE(lines[i].ends_with("  bob@example.org  " + subjects[i])) << lines[i];
  }
#ifdef KXOUTBOX_BINARY
  // Only when the build supplies kxoutbox: its JSON listing must hold both decoded subjects as
  // subject_text, each at the end of its record line.
  runresult json = runother(KXOUTBOX_BINARY, {"list", "--json", acct_.path}, "");
  EXPECT_EQ(json.status, 0) << json.err;
  std::size_t at = 0;
  for (const std::string& subject : subjects) {
    // Searching on from the previous match requires the subjects in filing order.
    at = json.out.find(",\"subject_text\":\"" + subject + "\"}\n", at);
    EXPECT_NE(at, std::string::npos) << json.out;
  }
#endif
}

TEST_F(Mailprograms, MuttInBatchMode) {
  std::string mutt = findprogram("mutt");
  if (mutt.empty()) mutt = findprogram("neomutt");
  if (mutt.empty()) GTEST_SKIP() << "neither mutt nor neomutt is installed";
  // The sendmail setting adds -oem -oi to each call; from and use_from make mutt write the From
  // line, and unset record stops it saving a copy.
  writefile(work_ / "muttrc", "set sendmail=\"" + wrapper_ +
                                  " -oem -oi\"\nset from=\"Alice Liddell <alice@example.org>\"\nset use_from=yes\n"
                                  "unset record\n");
  // -n skips the system-wide muttrc, so only the file written above applies.
  runresult r = runother(mutt,
                         {"-n", "-F", work_ / "muttrc", "-s", "Lunch on Friday", "-c", "carol@example.org",
                          "Bob Tamber <bob@example.org>"},
                         "Shall we?\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // mutt passes its options first, then "--" and the recipients, the Cc one included.
  EXPECT_EQ(args(0), "-oem\n-oi\n--\nbob@example.org\ncarol@example.org\n");
  // The To keeps Bob Tamber's name, the Cc its bare address, and the fields mutt writes follow the
  // X-mailer line in the listed order.
  EXPECT_EQ(filed(), std::vector<std::string>{
                         alice + "To: Bob Tamber <bob@example.org>\r\nCc: carol@example.org\r\n" +
                         "Subject: Lunch on Friday\r\n" + mailer +
                         fields(0, {"Date", "Message-ID", "MIME-Version", "Content-Type", "Content-Disposition"}) +
                         "\r\nShall we?\r\n"});
  EXPECT_EQ(shown(),
            std::vector<std::string>{"Lunch on Friday|bob@example.org|Bob Tamber|alice@example.org|Alice Liddell"});
}

}  // namespace

}  // namespace kx
