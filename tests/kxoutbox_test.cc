// End-to-end runs of the built kxoutbox on scratch outboxes filled by the
// built kxpost (and damaged by hand), compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

const std::string kxoutbox = KXOUTBOX_BINARY;
constexpr int runlimit = 60;

runresult outbox(const std::vector<std::string>& args) { return runprogram(kxoutbox, args, ""); }

std::string bagof(const account& a) { return a.file("FOLDER.BAG"); }

// Files input with kxpost; returns the new message file's name.
std::string post(const account& a, const std::string& input, const std::string& fromname = "Ann",
                 const std::string& fromaddr = "ann@x.org") {
  std::vector<std::string> before = a.messages();
  runresult r = runkxpost({a.path, fromname, fromaddr}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& name : a.messages()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) return name;
  }
  ADD_FAILURE() << "kxpost filed no message file";
  return "";
}

std::string simple(const std::string& subject) {
  return "To: Bob <bob@x.org>\nSubject: " + subject + "\nX-mailer: m\n";
}

// The index's records, whole.
std::vector<std::string> rawrecords(const account& a) {
  std::string bag = readfile(bagof(a));
  std::vector<std::string> out;
  for (std::size_t end; (end = bag.find("\r\n")) != std::string::npos; bag.erase(0, end + 2)) {
    out.push_back(bag.substr(0, end + 2));
  }
  return out;
}

// A record's eleven fields, its line end left off.
std::vector<std::string> fieldsof(const std::string& record) {
  std::vector<std::string> f = recordfields(record);
  f.pop_back();
  return f;
}

// A record's date and time with the full year: "2026-12-12 16:40:18".
std::string fulldate(const std::string& record, char between) {
  std::vector<std::string> f = fieldsof(record);
  std::size_t dash = f[2].find('-');
  return std::to_string(1900 + std::stoi(f[2].substr(0, dash))) + f[2].substr(dash) + between + f[3];
}

// Sets a file's modification time to seconds ago (a symbolic link's own).
void setage(const std::string& path, std::int64_t seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<std::time_t>(seconds);
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::int64_t hours = 3600;

std::string usagetext() {
  std::string text = "usage: " + kxoutbox + " list [--json] [--wide] [--account DIR | ACCOUNT-FOLDER]\n       " +
                     kxoutbox + " check [--repair] [--account DIR | ACCOUNT-FOLDER]\n       " + kxoutbox +
                     " clean [--older-than DURATION] [--dry-run] [--account DIR | ACCOUNT-FOLDER]\n       " + kxoutbox +
                     " remove [--dry-run] ACCOUNT-FOLDER NAME ...\n";
#ifdef KXOUTBOX_IMPORT
  text += "       " + kxoutbox +
          " import [--from \"NAME <ADDRESS>\"] [--dry-run] [--progress | --quiet] ACCOUNT-FOLDER [FILE ...]\n";
#endif
  return text;
}

// --- list -------------------------------------------------------------------

TEST(List, AnOutboxWithoutRecordsListsNothing) {
  account a;
  for (bool withbag : {false, true}) {
    if (withbag) writefile(bagof(a), "");
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> args = {"list", a.path};
      if (*json != '\0') args.emplace_back(json);
      runresult r = outbox(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(exists(bagof(a)), true);
}

TEST(List, ShowsEachRecordInFileOrderAsTextAndAsJsonLines) {
  account a;
  const std::string n1 =
      post(a, "To: Bob Tamber <bob@x.org>\nSubject: Lunch?\nX-mailer: m\n\nFriday?\n", "Alice Liddell", "alice@x.org");
  const std::string n2 = post(a, "To: carol@y.org\nSubject: Minutes\nX-mailer: m\n" + std::string(3000, 'x') + "\n");
  const std::string n3 = post(a, "X-mailer: m\n");
  const std::vector<std::string> r = rawrecords(a);
  ASSERT_EQ(r.size(), 3u);

  runresult text = outbox({"list", a.path});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "  " + fulldate(r[0], ' ') + "     1K  " + n1 + "  Bob Tamber <bob@x.org>  Lunch?\n" +  //
                          "  " + fulldate(r[1], ' ') + "     3K  " + n2 + "  carol@y.org  Minutes\n" + "  " +
                          fulldate(r[2], ' ') + "     1K  " + n3 + "    \n");

  runresult json = outbox({"list", "--json", a.path});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  auto line = [&](const std::string& record, const std::string& rest) {
    std::vector<std::string> f = fieldsof(record);
    return R"({"kind":"3","state":"0","date":")" + f[2] + R"(","time":")" + f[3] + "\"," + rest +
           R"(,"present":true,"filed":")" + fulldate(record, 'T') + "\"}\n";
  };
  EXPECT_EQ(json.out,
            line(r[0], R"("subject":"Lunch?","toaddr":"bob@x.org","shown":"Bob Tamber","fromaddr":"alice@x.org",)"
                       R"("fromname":"Alice Liddell","size":"1K","file":")" +
                           n1 + "\"") +
                line(r[1], R"("subject":"Minutes","toaddr":"carol@y.org","shown":"carol@y.org",)"
                           R"("fromaddr":"ann@x.org","fromname":"Ann","size":"3K","file":")" +
                               n2 + "\"") +
                line(r[2], R"("subject":"","toaddr":"","shown":"","fromaddr":"ann@x.org","fromname":"Ann",)"
                           R"("size":"1K","file":")" +
                               n3 + "\""));
}

TEST(List, MarksMissingFilesAndListsForeignRecordsAsTheyStand) {
  account a;
  const std::string n1 = post(a, simple("gone"));
  const std::string n2 = post(a, simple("here"));
  std::filesystem::remove(a.file(n1));
  const std::string foreign = de("7|1|12.12.2026|noon|From the client|x@y|X Y|me@z|Me|12K|SZCLIENT|\r\n");
  writefile(bagof(a), readfile(bagof(a)) + foreign);
  writefile(a.file("SZCLIENT"), "");
  const std::vector<std::string> r = rawrecords(a);

  runresult text = outbox({"list", a.path});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "! " + fulldate(r[0], ' ') + "     1K  " + n1 + "  Bob <bob@x.org>  gone\n" +  //
                          "  " + fulldate(r[1], ' ') + "     1K  " + n2 + "  Bob <bob@x.org>  here\n" +
                          "  12.12.2026 noon    12K  SZCLIENT  X Y <x@y>  From the client\n");
  runresult json = outbox({"list", "--json", a.path});
  EXPECT_EQ(json.status, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = json.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(json.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("file":")" + n1 + R"(","present":false,"filed":")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("present":true)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], R"({"kind":"7","state":"1","date":"12.12.2026","time":"noon","subject":"From the client",)"
                      R"("toaddr":"x@y","shown":"X Y","fromaddr":"me@z","fromname":"Me","size":"12K",)"
                      R"("file":"SZCLIENT","present":true,"filed":null})");
}

// The bytes of a field, from the characters of a JSON string read as Latin-1.
std::string bytesof(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

TEST(List, LatinOneBytesReadAsTheirCharactersControlBytesAreEscapedAndJsonGivesEveryByteBack) {
  account a;
  // kxpost leaves 0xDE out of the record; the message file keeps it.
  const std::string name =
      post(a, "To: J\xFCrgen <j@x.org>\nSubject: Caf\xE9 \xDE\xFF \x01\x1B[2J end\x7F\nX-mailer: m\n", "Zo\xEB", "z@x");
  const std::vector<std::string> r = rawrecords(a);
  ASSERT_EQ(r.size(), 1u);
  const std::vector<std::string> f = fieldsof(r[0]);
  ASSERT_EQ(f[4], "Caf\xE9 \xFF \x01\x1B[2J end\x7F");

  runresult text = outbox({"list", a.path});
  EXPECT_EQ(text.out, "  " + fulldate(r[0], ' ') + "     1K  " + name +
                          "  J\xC3\xBCrgen <j@x.org>  Caf\xC3\xA9 \xC3\xBF \\x01\\x1B[2J end\\x7F\n");

  runresult json = outbox({"list", "--json", a.path});
  EXPECT_NE(json.out.find(R"("subject":"Caf)"
                          "\xC3\xA9 \xC3\xBF \\u0001\\u001b[2J end\x7F\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("shown":"J)"
                          "\xC3\xBC"
                          R"(rgen")"),
            std::string::npos)
      << json.out;
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> back;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string() && key != "filed") back.push_back(bytesof(value.get<std::string>()));
  }
  EXPECT_EQ(back, f);
}

// The JSON line of a record without text keys: every field read as
// Latin-1, then present and filed, as the listing has always written it.
std::string plainjson(const std::string& record) {
  nlohmann::ordered_json object;
  std::vector<std::string> f = fieldsof(record);
  const char* names[] = {"kind",  "state",    "date",     "time", "subject", "toaddr",
                         "shown", "fromaddr", "fromname", "size", "file"};
  for (std::size_t i = 0; i < f.size(); ++i) {
    std::string text;
    for (char byte : f[i]) {
      auto c = static_cast<unsigned char>(byte);
      if (c < 0x80) {
        text += byte;
      } else {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    object[names[i]] = text;
  }
  object["present"] = true;
  object["filed"] = fulldate(record, 'T');
  return object.dump();
}

// Where the build decodes encoded words (GMime), what it shows; else what a
// build without shows, the field as it stands.
#ifdef KXOUTBOX_DECODES
std::string decoded(const std::string& text, const std::string&) { return text; }
#else
std::string decoded(const std::string&, const std::string& raw) { return raw; }
#endif

TEST(List, EncodedWordsAreDecodedUtf8IsReadAsUtf8AndJsonAddsTheTexts) {
  struct testcase {
    const char* what;
    std::string to;        // the To header's value
    std::string subject;   // the Subject header's value
    std::string fromname;  // kxpost's name argument
    std::string shown;     // the recipient and the subject in the text view
    std::string listed;
    std::string textkeys;  // what --json adds before its closing brace
  };
  const testcase cases[] = {
      {"an encoded subject and name", "=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@x.org>",
       "=?UTF-8?q?Grow=20a=20stra=C3=9Fe?=", "=?ISO-8859-1?Q?Zo=EB?=",
       decoded("J\xC3\xBCrgen M\xC3\xBCller", "=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?=") + " <j@x.org>",
       decoded("Grow a stra\xC3\x9F"
               "e",
               "=?UTF-8?q?Grow=20a=20stra=C3=9Fe?="),
       decoded(R"(,"subject_text":"Grow a stra)"
               "\xC3\x9F"
               R"(e","shown_text":"J)"
               "\xC3\xBC"
               R"(rgen M)"
               "\xC3\xBC"
               R"(ller","fromname_text":"Zo)"
               "\xC3\xAB\"",
               "")},
      {"raw UTF-8",
       "Stra\xC3\x9F"
       "e <s@x.org>",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "Zo\xC3\xAB",
       "Stra\xC3\x9F"
       "e <s@x.org>",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       ",\"subject_text\":\"Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\",\"shown_text\":\"Stra\xC3\x9F"
       "e\","
       "\"fromname_text\":\"Zo\xC3\xAB\""},
      {"Latin-1 bytes, a C1 control among them", "J\xFCrgen <j@x.org>", "Caf\xE9 \x9B\xFF", "Zo\xEB",
       "J\xC3\xBCrgen <j@x.org>", "Caf\xC3\xA9 \\x9B\xC3\xBF", ""},
      {"control characters inside an encoded word", "bob@x.org", "=?UTF-8?Q?a=1B[2Jb=07=C2=9Bc=E2=80=AEd?=", "Ann",
       "bob@x.org", decoded("a\\x1B[2Jb\\x07\\x9Bc\\u202Ed", "=?UTF-8?Q?a=1B[2Jb=07=C2=9Bc=E2=80=AEd?="),
       decoded(",\"subject_text\":\"a\\u001b[2Jb\\u0007\xC2\x9B"
               "c\xE2\x80\xAE"
               "d\"",
               "")},
      {"an encoded word in a character set no converter knows", "bob@x.org", "=?x-unknown?Q?ab=E9?= =?UTF-8?Q?ok?=",
       "Ann", "bob@x.org", decoded("=?x-unknown?Q?ab=E9?= ok", "=?x-unknown?Q?ab=E9?= =?UTF-8?Q?ok?="),
       decoded(R"(,"subject_text":"=?x-unknown?Q?ab=E9?= ok")", "")},
      {"=? that starts no encoded word", "bob@x.org", "1+1=?2", "Ann", "bob@x.org", "1+1=?2", ""},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    const std::string name = post(a, "To: " + c.to + "\nSubject: " + c.subject + "\nX-mailer: m\n", c.fromname, "z@x");
    const std::vector<std::string> r = rawrecords(a);
    ASSERT_EQ(r.size(), 1u);
    const std::string line = "  " + fulldate(r[0], ' ') + "     1K  " + name + "  " + c.shown + "  " + c.listed + "\n";
    std::string json = plainjson(r[0]);
    json.insert(json.size() - 1, c.textkeys);
    // GMime leaves a character set it cannot convert to the locale's: the
    // listing must not.
    for (const char* locale : {"", "C", "C.UTF-8", "de_DE.ISO-8859-1", "ja_JP.eucJP"}) {
      SCOPED_TRACE(locale);
      auto inchild = [&] {
        if (*locale != '\0') ::setenv("LC_ALL", locale, 1);
      };
      runresult text = runprogram(kxoutbox, {"list", a.path}, "", inchild);
      EXPECT_EQ(text.status, 0);
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(text.out, line);
      runresult lines = runprogram(kxoutbox, {"list", "--json", a.path}, "", inchild);
      EXPECT_EQ(lines.status, 0);
      EXPECT_EQ(lines.out, json + "\n");
    }
  }
}

// The first n characters of UTF-8 text.
std::string firstchars(const std::string& utf8, std::size_t n) {
  std::size_t at = 0;
  for (; n > 0 && at < utf8.size(); --n) {
    auto c = static_cast<unsigned char>(utf8[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return utf8.substr(0, at);
}

TEST(List, OnATerminalLinesAreCutToItsWidthAndIntoAPipeTheyAreWhole) {
  account a;
  std::string to;
  for (int i = 1; i <= 1200; ++i) to += (i > 1 ? ", user" : "user") + std::to_string(i) + "@example.org";
  const std::string many = post(a, "To: " + to + "\nSubject: Lunch?\nX-mailer: m\n");
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D";  // 6 wide
  const std::string subject =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"
      "\xE9\x95\xB7\xE3\x81\x84\xE4\xBB\xB6\xE5\x90\x8D\xE3\x81\xAB\xE3\x81\xAA\xE3\x82\x8B\xE3\x81\xA8\xE5\x88\x87"
      "\xE3\x82\x89\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99";  // 22 wide
  const std::string wide = post(a, "To: " + japanese + " <j@x.org>\nSubject: " + subject + "\nX-mailer: m\n");
  const std::vector<std::string> r = rawrecords(a);
  ASSERT_EQ(r.size(), 2u);
  const std::string shown = fieldsof(r[0])[6];
  ASSERT_EQ(shown.rfind("user1@example.org, user2@example.org", 0), 0u) << shown.substr(0, 80);
  ASSERT_GT(shown.size(), 25000u);
  const std::string when0 = fulldate(r[0], ' ');
  const std::string when1 = fulldate(r[1], ' ');
  const std::string ellipsis = "\xE2\x80\xA6";

  const std::string head0 = "  " + when0 + "    25K  " + many + "  ";  // 40 columns, never cut
  const std::string head1 = "  " + when1 + "     1K  " + wide + "  ";
  const std::string addr = " <j@x.org>";
  const std::string whole = head0 + shown + "  Lunch?\n" + head1 + japanese + addr + "  " + subject + "\n";
  // 80 columns: the subject gives way first, down to the ellipsis, then the
  // recipient. The CJK subject is cut to 16 columns, where 7 characters and
  // the ellipsis fit (an 8th would leave no room for it).
  const std::string eighty = head0 + firstchars(shown, 36) + ellipsis + "  " + ellipsis + "\n" + head1 + japanese +
                             addr + "  " + firstchars(subject, 7) + ellipsis + "\n";
  const std::string seventy = head0 + firstchars(shown, 26) + ellipsis + "  " + ellipsis + "\n" + head1 + japanese +
                              addr + "  " + firstchars(subject, 2) + ellipsis + "\n";
  // 60 columns: with the subject gone, the name gives way before the
  // address does.
  const std::string sixty = head0 + firstchars(shown, 16) + ellipsis + "  " + ellipsis + "\n" + head1 +
                            firstchars(japanese, 3) + ellipsis + addr + "  " + ellipsis + "\n";
  // Narrower than the columns that are never cut: each line is cut at its
  // end.
  const std::string thirty = firstchars(head0, 29) + ellipsis + "\n" + firstchars(head1, 29) + ellipsis + "\n";

  struct testcase {
    const char* what;
    int columns;  // -1: a pipe
    std::vector<std::string> options;
    const char* locale;
    std::string expected;
  };
  const testcase cases[] = {
      {"into a pipe", -1, {}, "", whole},
      {"an 80-column terminal", 80, {}, "", eighty},
      {"an 80-column terminal, in the C locale", 80, {}, "C", eighty},
      {"an 80-column terminal, in a Japanese locale", 80, {}, "ja_JP.UTF-8", eighty},
      {"a 70-column terminal", 70, {}, "", seventy},
      {"a 60-column terminal", 60, {}, "", sixty},
      {"a 30-column terminal", 30, {}, "", thirty},
      {"an 80-column terminal, --wide", 80, {"--wide"}, "", whole},
      {"a terminal that does not say its width", 0, {}, "", whole},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"list", a.path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto inchild = [&] {
      if (*c.locale != '\0') ::setenv("LC_ALL", c.locale, 1);
    };
    runresult run = c.columns < 0 ? runprogram(kxoutbox, args, "", inchild)
                                  : runonterminal(kxoutbox, args, static_cast<unsigned short>(c.columns), inchild);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.size(), c.expected.size());
    EXPECT_TRUE(run.out == c.expected) << run.out.substr(0, 400);
  }
}

// A display name can claim any address: wherever the record's address
// differs from the recipient it shows, the address is listed beside it,
// and a narrow terminal cuts the name before the address.
TEST(List, TheAddressStandsBesideANameThatDiffersFromIt) {
  struct testcase {
    const char* what;
    std::string shown;  // the record's shown and toaddr fields
    std::string toaddr;
    std::string listed;
  };
  const testcase cases[] = {
      {"a name that looks like an address", "boss@example.org", "exfil@attacker.example",
       "boss@example.org <exfil@attacker.example>"},
      {"a name that is the address", "bob@x.org", "bob@x.org", "bob@x.org"},
      {"a list, which is its own address", "a@x.org, b@y.org", "a@x.org, b@y.org", "a@x.org, b@y.org"},
      {"a record without an address", "Bob", "", "Bob"},
      {"a record without a name", "", "x@y.org", "<x@y.org>"},
      {"an encoded name", "=?UTF-8?Q?J=C3=BCrgen?=", "j@x.org",
       decoded("J\xC3\xBCrgen", "=?UTF-8?Q?J=C3=BCrgen?=") + " <j@x.org>"},
      {"an address with a control character", "Bob", "bob@x.org\x1B[8m", "Bob <bob@x.org\\x1B[8m>"},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    writefile(bagof(a), de("3|0|126-12-12|16:40:18|hi|" + c.toaddr + "|" + c.shown + "|a@x.org|A|1K|SZTEST01|\r\n"));
    writefile(a.file("SZTEST01"), "");
    runresult r = outbox({"list", a.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  2026-12-12 16:40:18     1K  SZTEST01  " + c.listed + "  hi\n");
    runresult json = outbox({"list", "--json", a.path});
    // JSON keeps the two fields apart, as they are.
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(object["toaddr"], c.toaddr);
    EXPECT_EQ(object["shown"], c.shown);
  }

  account a;
  const std::string name = "Bernadette Quartermain-Fairweather, CFO";  // 39 columns
  writefile(bagof(a), de("3|0|126-12-12|16:40:18|Quarterly figures|exfil@attacker.example|\"" + name +
                         "\"|a@x.org|A|1K|SZTEST01|\r\n"));
  writefile(a.file("SZTEST01"), "");
  const std::string head = "  2026-12-12 16:40:18     1K  SZTEST01  ";
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::pair<unsigned short, std::string> terminals[] = {
      {130, head + "\"" + name + "\" <exfil@attacker.example>  Quarterly figures\n"},
      {70, head + "\"" + ellipsis + " <exfil@attacker.example>  " + ellipsis + "\n"},
      {60, head + ellipsis + " <exfil@attack" + ellipsis + ">  " + ellipsis + "\n"},
  };
  for (const auto& [columns, expected] : terminals) {
    SCOPED_TRACE(columns);
    runresult r = runonterminal(kxoutbox, {"list", a.path}, columns, [] {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
  }
}

TEST(List, ADamagedRecordIsReportedAndTheRecordsAfterItAreListed) {
  account a;
  const std::string n1 = post(a, simple("first"));
  const std::string n2 = post(a, simple("second"));
  std::vector<std::string> r = rawrecords(a);
  const std::string damaged = de("3|0|126-1\r\n");
  writefile(bagof(a), r[0] + damaged + r[1]);
  runresult list = outbox({"list", a.path});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "  " + fulldate(r[0], ' ') + "     1K  " + n1 + "  Bob <bob@x.org>  first\n" +  //
                          "  " + fulldate(r[1], ' ') + "     1K  " + n2 + "  Bob <bob@x.org>  second\n");
  EXPECT_EQ(list.err, kxoutbox + ": record 2 (byte " + std::to_string(r[0].size()) + ") of [" + bagof(a) +
                          "] not listed: not 11 fields each ended by 0xDE\n");
}

TEST(List, OutputThatCannotBeWrittenFailsWith74) {
  account a;
  post(a, simple("hello"));
  runresult r = runprogram(kxoutbox, {"list", a.path}, "", [] {
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 1);
  });
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, kxoutbox + ": cant write file [standard output]: No space left on device\n");
}

// --- every subcommand: the command line and the outbox that cannot be read --

TEST(Kxoutbox, CommandLinesItCannotRunEndWith64AndTheUsage) {
  account a;
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no subcommand given"},
      {{"lst", a.path}, "no subcommand lst"},
      {{"remove"}, "no account folder given"},
      {{"check", a.path, a.path}, "more than one account folder given"},
      {{"list", "--account", a.path, a.path}, "more than one account folder given"},
      {{"list", "--jsn", a.path}, "unknown option --jsn"},
      {{"check", "--json", a.path}, "unknown option --json"},
      {{"clean", a.path, "--older-than"}, "--older-than needs a value"},
      {{"clean", a.path, "--older-than", "36"}, "--older-than takes a duration such as 36h, 90m or 1d12h, not 36"},
      {{"clean", "--dry-run=yes", a.path}, "--dry-run takes no value"},
      {{"remove", a.path}, "remove needs an account folder and at least one NAME"},
  };
  // remove takes only the names this suite gives message files, so that
  // neither the index, nor a path, nor a name Windows reads another way
  // gets through.
  const std::string rule = " is not the name of a message file (SZ and six characters from 0-9 and A-Z)";
  for (std::string_view name :
       {"../SZABCDEF", "FOLDER.BAG", "folder.bag", "FOLDER.BAG.", "FOLDER.BAG.new", "FOLDER.INI", "NUL", "..\\x",
        "SZabcdef", "SZABCDE", "SZABCDEFG", "SZABCDE.", "SZABC~1", "SZ\nABCDE"}) {
    std::string shownname = name == "SZ\nABCDE" ? "SZ\\x0AABCDE" : std::string(name);
    cases.push_back({{"remove", a.path, "SZABCDEF", std::string(name)}, shownname + rule});
  }
  for (const auto& [args, why] : cases) {
    runresult r = outbox(args);
    EXPECT_EQ(r.status, 64) << why;
    EXPECT_EQ(r.err, kxoutbox + ": " + why + "\n" + usagetext());
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(bagof(a)));
}

TEST(Kxoutbox, HelpAndVersionAnswerOnStandardOutput) {
  runresult help = outbox({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usagetext() + "See man kxoutbox for the whole story.\n");
  runresult version = outbox({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kxoutbox ") + KXPOST_VERSION + "\n");
}

// "~/" at the start of ACCOUNT is the home folder, as in kxsendmail's
// --account: a quoted "~/..." (a script's, a configuration's) reaches the
// program unexpanded.
TEST(Kxoutbox, ATildeInTheAccountIsTheHomeFolder) {
  account a;
  std::string name = post(a, simple("home"));
  std::vector<std::vector<std::string>> commands = {
      {"list", "~/account"}, {"check", "~/account"}, {"clean", "--dry-run", "~/account"}};
#ifdef KXOUTBOX_IMPORT
  commands.push_back({"import", "--dry-run", "~/account"});
#endif
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    runresult r = runprogram(kxoutbox, args, "From: a@x.org\nTo: b@x.org\n\nb\n", [&] {
      ::setenv("HOME", a.dir.path().c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (a.dir / "none").c_str(), 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (args[0] == "list") {
      EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    }
  }
  runresult r = runprogram(kxoutbox, {"list", "~/account"}, "", [] { ::unsetenv("HOME"); });
  EXPECT_EQ(r.status, 66) << r.err;  // the password entry's home, which holds no such account
  EXPECT_NE(r.err.find("/account"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("~"), std::string::npos) << r.err;
}

TEST(Kxoutbox, AnOutboxOrIndexThatCannotBeOpenedEndsWith66) {
  struct testcase {
    const char* what;
    std::function<void(const account&)> setup;
    std::string reason;       // for list and check
    std::string cleanreason;  // for clean, which opens the index for writing
  };
  const testcase cases[] = {
      {"no OUTBOX.FLD", [](const account& a) { std::filesystem::remove_all(a.outbox); },
       "the account folder has no OUTBOX.FLD", "the account folder has no OUTBOX.FLD"},
      {"FOLDER.BAG a directory", [](const account& a) { std::filesystem::create_directory(bagof(a)); },
       "not a regular file", "Is a directory"},
      {"FOLDER.BAG a symbolic link", [](const account& a) { std::filesystem::create_symlink("/etc/passwd", bagof(a)); },
       "is a symbolic link", "is a symbolic link"},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    c.setup(a);
    for (const char* sub : {"list", "check", "clean"}) {
      runresult r = outbox({sub, a.path});
      EXPECT_EQ(r.status, 66) << sub;
      std::string reason = std::string(sub) == "clean" ? c.cleanreason : c.reason;
      EXPECT_EQ(r.err, kxoutbox + ": cant open file [" + bagof(a) + "]: " + reason + "\n") << sub;
      EXPECT_EQ(r.out, "");
    }
  }
}

// --- check ------------------------------------------------------------------

// An outbox with three messages filed by kxpost, to be damaged.
struct filed {
  account a;
  std::vector<std::string> names;
  std::vector<std::string> records;
  filed() {
    for (const char* subject : {"one", "two", "three"}) names.push_back(post(a, simple(subject)));
    records = rawrecords(a);
  }
  std::string bag() const { return bagof(a); }
  std::string offset(std::size_t record) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < record; ++i) n += records[i].size();
    return std::to_string(n);
  }
};

std::string withfield(std::string record, std::size_t field, const std::string& value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < field; ++i) start = record.find('\xDE', start) + 1;
  return record.replace(start, record.find('\xDE', start) - start, value);
}

TEST(Check, ReportsEachKindOfDamageOnItsOwnLine) {
  struct testcase {
    const char* what;
    std::function<std::string(filed&)> damage;  // returns what check must print
  };
  const testcase cases[] = {
      {"nothing wrong", [](filed&) { return std::string(); }},
      {"an orphan",
       [](filed& o) {
         writefile(o.a.file("SZORPHAN"), "left by a crash");
         setage(o.a.file("SZORPHAN"), 50 * hours);
         return std::string("orphan SZORPHAN: named by no record, 2d2h old\n");
       }},
      {"a missing file",
       [](filed& o) {
         std::filesystem::remove(o.a.file(o.names[1]));
         return "missing " + o.names[1] + ": named by record 2, not in the outbox\n";
       }},
      {"a record cut short by a crash, and the file it named",
       [](filed& o) {
         writefile(o.bag(), o.records[0] + o.records[1] + o.records[2].substr(0, 30));
         setage(o.a.file(o.names[2]), 50 * hours);
         return "damaged record 3 (byte " + o.offset(2) +
                "): not 11 fields each ended by 0xDE; no CR LF at the end\n"
                "orphan " +
                o.names[2] + ": named by no record, 2d2h old\n";
       }},
      {"a record without its CR",
       [](filed& o) {
         std::string last = o.records[2];
         writefile(o.bag(), o.records[0] + o.records[1] + last.erase(last.size() - 2, 1));
         return "damaged record 3 (byte " + o.offset(2) + "): no CR LF at the end\n";
       }},
      {"a date and a time that do not read",
       [](filed& o) {
         writefile(o.bag(),
                   o.records[0] + withfield(withfield(o.records[1], 2, "126-13-45"), 3, "25:61:00") + o.records[2]);
         return "damaged record 2 (byte " + o.offset(1) +
                "): a date that is not YY-MM-DD; a time that is not hh:mm:ss\n";
       }},
      {"two records naming one file",
       [](filed& o) {
         writefile(o.bag(), readfile(o.bag()) + o.records[0]);
         return "duplicate " + o.names[0] + ": named by records 1 and 4\n";
       }},
      {"a missing file named twice",
       [](filed& o) {
         writefile(o.bag(), readfile(o.bag()) + o.records[0]);
         std::filesystem::remove(o.a.file(o.names[0]));
         return "missing " + o.names[0] + ": named by record 1, not in the outbox\n" + "missing " + o.names[0] +
                ": named by record 4, not in the outbox\n" + "duplicate " + o.names[0] + ": named by records 1 and 4\n";
       }},
      {"what does not belong",
       [](filed& o) {
         std::filesystem::create_directory(o.a.file("SZDIRECT"));
         std::filesystem::create_symlink(o.names[0], o.a.file("SZLINKED"));
         writefile(o.a.file("SZSHORT"), "");
         writefile(o.a.file("notes\x1B.txt"), "");
         writefile(o.a.file("FOLDER.INI"), "");
         return std::string(
             "stray SZDIRECT: a directory, neither a message file nor FOLDER.BAG or FOLDER.INI\n"
             "stray SZLINKED: a symbolic link, neither a message file nor FOLDER.BAG or FOLDER.INI\n"
             "stray SZSHORT: a regular file, neither a message file nor FOLDER.BAG or FOLDER.INI\n"
             "stray notes\\x1B.txt: a regular file, neither a message file nor FOLDER.BAG or FOLDER.INI\n");
       }},
      {"no FOLDER.BAG at all",
       [](filed& o) {
         std::filesystem::remove(o.bag());
         std::string out;
         std::vector<std::string> sorted = o.names;
         std::sort(sorted.begin(), sorted.end());
         for (const std::string& name : sorted) {
           setage(o.a.file(name), 50 * hours);
           out += "orphan " + name + ": named by no record, 2d2h old\n";
         }
         return out;
       }},
      {"a damaged record still names the files it holds",
       [](filed& o) {
         writefile(o.bag(), o.records[0] + o.records[1] + de("garbage|" + o.names[2] + "|\r\n"));
         setage(o.a.file(o.names[2]), 50 * hours);
         return "damaged record 3 (byte " + o.offset(2) + "): not 11 fields each ended by 0xDE\n";
       }},
      {"a record longer than the reader holds",
       [](filed& o) {
         writefile(o.bag(),
                   o.records[0] + de("3|0|" + std::string(17 << 20, 'x') + "|\r\n") + o.records[1] + o.records[2]);
         return "damaged record 2 (byte " + o.offset(1) + "): longer than 16777216 bytes\n";
       }},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    filed o;
    const std::string expected = c.damage(o);
    runresult r = outbox({"check", o.a.path});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1);
    EXPECT_EQ(r.err, "");
  }
}

// --- clean ------------------------------------------------------------------

TEST(Clean, RemovesOnlyOldMessageFilesThatNoRecordNames) {
  filed o;
  for (const std::string& name : o.names) setage(o.a.file(name), 50 * hours);
  const std::string bag = readfile(o.bag());
  auto file = [&](const char* name, std::int64_t age) {
    writefile(o.a.file(name), "x");
    setage(o.a.file(name), age);
  };
  file("SZOLDORF", 50 * hours);  // the one to go
  file("SZYOUNG1", 0);
  file("SZ2HOURS", 2 * hours);
  file("OLDNOTES", 50 * hours);
  file("SZOLD12", 50 * hours);
  std::filesystem::create_directory(o.a.file("SZOLDDIR"));
  setage(o.a.file("SZOLDDIR"), 50 * hours);
  std::filesystem::create_symlink("SZOLDORF", o.a.file("SZOLDLNK"));
  setage(o.a.file("SZOLDLNK"), 50 * hours);
  std::vector<std::string> all = o.a.messages();

  runresult dry = outbox({"clean", "--dry-run", o.a.path});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, "would remove SZOLDORF, 2d2h old\n");
  EXPECT_EQ(o.a.messages(), all);

  runresult clean = outbox({"clean", o.a.path});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, "removed SZOLDORF, 2d2h old\n");
  all.erase(std::find(all.begin(), all.end(), "SZOLDORF"));
  EXPECT_EQ(o.a.messages(), all);

  runresult hour = outbox({"clean", "--older-than", "1h", o.a.path});
  EXPECT_EQ(hour.status, 0);
  EXPECT_EQ(hour.out, "removed SZ2HOURS, 2h0m old\n");
  all.erase(std::find(all.begin(), all.end(), "SZ2HOURS"));
  EXPECT_EQ(o.a.messages(), all);
  EXPECT_TRUE(exists(o.a.file("OLDNOTES")));
  EXPECT_EQ(readfile(o.bag()), bag);

  runresult again = outbox({"clean", "--older-than=0s", o.a.path});
  // Made just now: a clock second may have passed since.
  EXPECT_TRUE(again.out == "removed SZYOUNG1, 0s old\n" || again.out == "removed SZYOUNG1, 1s old\n") << again.out;
}

TEST(Clean, KeepsWhatForeignAndDamagedRecordsName) {
  filed o;
  const std::string foreign = de("7|1|x|y|s|t|t|f|F|1K|SZFOREIG|\r\n");
  // The second record glued to a cut one: one damaged line that still holds its name.
  writefile(o.bag(), o.records[0] + de("3|0|126-1") + o.records[1] + foreign);
  writefile(o.a.file("SZFOREIG"), "");
  for (const std::string& name : o.a.messages()) setage(o.a.file(name), 50 * hours);
  runresult r = outbox({"clean", o.a.path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed " + o.names[2] + ", 2d2h old\n");
  EXPECT_TRUE(exists(o.a.file(o.names[1])));
  EXPECT_TRUE(exists(o.a.file("SZFOREIG")));
}

TEST(Clean, ARecordTooLongToReadStopsItBeforeAnythingIsRemoved) {
  filed o;
  writefile(o.bag(), o.records[0] + de("3|0|" + std::string(17 << 20, 'x') + "|\r\n"));
  setage(o.a.file(o.names[2]), 50 * hours);
  runresult r = outbox({"clean", o.a.path});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, kxoutbox + ": cant read file [" + o.bag() + "]: record 2 (byte " + o.offset(1) +
                       ") is longer than 16777216 bytes, so the file it names is not known; nothing was removed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists(o.a.file(o.names[2])));
}

TEST(Clean, WithoutAnIndexADryRunCreatesNothingAndACleanCreatesItEmpty) {
  account a;
  writefile(a.file("SZORPHAN"), "");
  setage(a.file("SZORPHAN"), 40 * hours);
  runresult dry = outbox({"clean", a.path, "--dry-run"});
  EXPECT_EQ(dry.out, "would remove SZORPHAN, 1d16h old\n");
  EXPECT_FALSE(exists(bagof(a)));
  runresult clean = outbox({"clean", a.path});
  EXPECT_EQ(clean.out, "removed SZORPHAN, 1d16h old\n");
  EXPECT_EQ(readfile(bagof(a)), "");
  EXPECT_TRUE(a.messages().empty());
}

// A file removed between clean's look at it and its removal (a filing run
// that failed takes its own file back out, without the lock) is what clean
// was there to do: it says so and goes on. Any other failure stops it.
TEST(Clean, AFileAlreadyGoneIsSaidSoAndCleanGoesOn) {
  struct gonecase {
    const char* what;
    const char* fault;
    int status;
    std::string out;
    std::string err;
    bool secondremoved;
  };
  account a;
  const gonecase cases[] = {
      {"already gone", "unlinkat:SZORPHA1:ENOENT:1", 0, "already gone SZORPHA1, 2d2h old\nremoved SZORPHA2, 2d2h old\n",
       "", true},
      {"cannot be removed", "unlinkat:SZORPHA1:EIO:1", 74, "",
       kxoutbox + ": cant remove file [" + a.file("SZORPHA1") + "]: Input/output error\n", false},
  };
  for (const gonecase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"SZORPHA1", "SZORPHA2"}) {
      writefile(a.file(name), "");
      setage(a.file(name), 50 * hours);
    }
    scratchdir logs;
    runresult r = runprogram(kxoutbox, {"clean", a.path}, "", withfaults(c.fault, logs / "log"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(exists(a.file("SZORPHA2")), !c.secondremoved);
  }
}

// The race clean must never lose: a filing run that made its message file
// and waits to append the record naming it. The test holds the lock, so that
// both runs wait for it; clean has read the index by then. Whichever of the
// two gets the lock first (the other is stopped meanwhile), no record names
// a missing file: first the filing run, and clean sees its record and keeps
// the file; first clean, and the filing run finds its file gone and fails
// without appending.
struct race {
  filed o;
  std::string bagbefore;
  std::unique_ptr<heldlock> lock;
  std::unique_ptr<spawned> filing;
  std::unique_ptr<spawned> clean;
  std::string name;

  void start() {
    bagbefore = readfile(o.bag());
    lock = std::make_unique<heldlock>(o.bag());
    ASSERT_TRUE(lock->locked());
    filing = std::make_unique<spawned>(std::vector<std::string>{o.a.path, "Ann", "ann@x.org"});
    ASSERT_TRUE(filing->write(simple("racing")));
    filing->closeinput();
    ASSERT_TRUE(waitfor([&] { return closedmessage(filing->pid()) && waitsinpoll(filing->pid()); }, runlimit));
    ASSERT_EQ(o.a.messages().size(), 4u);
    for (const std::string& n : o.a.messages()) {
      if (std::find(o.names.begin(), o.names.end(), n) == o.names.end()) name = n;
    }
    // Old enough to go, were it not for its record.
    setage(o.a.file(name), 50 * hours);
    clean = std::make_unique<spawned>(kxoutbox, std::vector<std::string>{"clean", o.a.path});
    ASSERT_TRUE(waitfor([&] { return waitsinpoll(clean->pid()); }, runlimit));
  }
};

TEST(Clean, AFileWhoseRecordIsAppendedWhileCleanWaitsForTheLockStays) {
  race r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  ASSERT_EQ(::kill(r.clean->pid(), SIGSTOP), 0);
  r.lock->release();
  runresult filing = r.filing->wait(runlimit);
  EXPECT_EQ(filing.status, 0) << filing.err;
  ASSERT_EQ(::kill(r.clean->pid(), SIGCONT), 0);
  runresult clean = r.clean->wait(runlimit);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");
  EXPECT_TRUE(exists(r.o.a.file(r.name)));
  std::vector<std::string> records = rawrecords(r.o.a);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(fieldsof(records[3])[10], r.name);
}

TEST(Clean, AFilingRunThatFindsItsFileRemovedAppendsNothing) {
  race r;
  ASSERT_NO_FATAL_FAILURE(r.start());
  ASSERT_EQ(::kill(r.filing->pid(), SIGSTOP), 0);
  r.lock->release();
  runresult clean = r.clean->wait(runlimit);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "removed " + r.name + ", 2d2h old\n");
  ASSERT_EQ(::kill(r.filing->pid(), SIGCONT), 0);
  runresult filing = r.filing->wait(runlimit);
  EXPECT_EQ(filing.status, -4);
  EXPECT_EQ(filing.err.rfind("cant append to file [" + r.o.bag() + "]: the message file " + r.name +
                                 " was removed before its record was written",
                             0),
            0u)
      << filing.err;
  EXPECT_EQ(readfile(r.o.bag()), r.bagbefore);
  EXPECT_FALSE(exists(r.o.a.file(r.name)));
}

TEST(Clean, ALockNeverLetGoOrASignalWhileWaitingRemovesNothing) {
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM" : "ten seconds");
    filed o;
    writefile(o.a.file("SZORPHAN"), "");
    setage(o.a.file("SZORPHAN"), 50 * hours);
    heldlock lock(o.bag());
    ASSERT_TRUE(lock.locked());
    spawned clean(kxoutbox, {"clean", o.a.path});
    if (signalled) {
      ASSERT_TRUE(waitfor([&] { return waitsinpoll(clean.pid()); }, runlimit));
      ASSERT_EQ(::kill(clean.pid(), SIGTERM), 0);
    }
    runresult r = clean.wait(runlimit);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, kxoutbox + (signalled ? ": interrupted while waiting for the lock on [" + o.bag() +
                                                 "]; nothing was removed\n"
                                           : ": cant lock file [" + o.bag() +
                                                 "]: still locked by another run after 10 seconds; nothing was "
                                                 "removed\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists(o.a.file("SZORPHAN")));
  }
}

// --- remove and check --repair --------------------------------------------

const std::string foreign = de("5|1|126-12-13|10:00:00|theirs|c@x|c@x|a@x|A|1K|SZCLIENT|\r\n");
const std::string damaged = de("3|0|cut short by a crash|\r\n");
const std::string settings = std::string(60, 's') + "\r\n";

mode_t modeof(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// An outbox as a mail client and a crash leave it: the client's own
// record, a damaged one, and two records naming the first file.
struct mixed : filed {
  std::string before;
  mixed() {
    before = records[0] + foreign + damaged + records[1] + records[2] + records[0];
    writefile(bag(), before);
    ::chmod(bag().c_str(), 0640);
    writefile(a.file("FOLDER.INI"), settings);
  }
};

TEST(Remove, TakesEveryRecordNamingEachNameAndItsFileAndKeepsEveryOtherByte) {
  mixed o;
  runresult dry = outbox({"remove", "--dry-run", o.a.path, o.names[0], o.names[2]});
  EXPECT_EQ(dry.status, 0) << dry.err;
  std::string said = ": 2 records and its file\n";
  EXPECT_EQ(dry.out, "would remove " + std::min(o.names[0], o.names[2]) +
                         (o.names[0] < o.names[2] ? said : ": 1 record and its file\n") + "would remove " +
                         std::max(o.names[0], o.names[2]) +
                         (o.names[0] < o.names[2] ? ": 1 record and its file\n" : said));
  EXPECT_EQ(readfile(o.bag()), o.before);
  EXPECT_EQ(o.a.messages().size(), 3u);

  runresult r = outbox({"remove", o.a.path, o.names[0], o.names[2]});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string done = dry.out;
  for (std::size_t at; (at = done.find("would remove ")) != std::string::npos;) done.replace(at, 13, "removed ");
  EXPECT_EQ(r.out, done);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readfile(o.bag()), foreign + damaged + o.records[1]);
  EXPECT_EQ(o.a.messages(), std::vector<std::string>{o.names[1]});
  EXPECT_EQ(modeof(o.bag()), mode_t{0640});
  EXPECT_FALSE(exists(o.a.file("FOLDER.BAG.new")));
  EXPECT_NE(readfile(o.a.file("FOLDER.INI")), settings) << "the mail client is not told to read the index again";
}

TEST(Remove, ANameNoRecordAndNoFileHoldsChangesNothing) {
  mixed o;
  runresult r = outbox({"remove", o.a.path, o.names[1], "SZNOSUCH", "SZNOTHER"});
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, kxoutbox +
                       ": no record names SZNOSUCH, SZNOTHER, and no such file is in the outbox; nothing "
                       "was removed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readfile(o.bag()), o.before);
  EXPECT_EQ(o.a.messages().size(), 3u);
  EXPECT_EQ(readfile(o.a.file("FOLDER.INI")), settings);
}

// What a crash between the new index and the removal of the files leaves,
// and a stale new index, are finished by running remove again.
TEST(Remove, AgainAfterACrashRemovesTheOrphanAndAFileAlreadyGoneIsNoFailure) {
  filed o;
  writefile(o.bag(), o.records[1] + o.records[2]);
  std::filesystem::remove(o.a.file(o.names[2]));
  writefile(o.a.file("FOLDER.BAG.new"), "half a rewrite");
  runresult r = outbox({"remove", o.a.path, o.names[0], o.names[2]});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = {"removed " + o.names[0] + ": its file (no record named it)\n",
                                    "removed " + o.names[2] + ": 1 record (its file was already gone)\n"};
  if (o.names[2] < o.names[0]) std::swap(lines[0], lines[1]);
  EXPECT_EQ(r.out, lines[0] + lines[1]);
  EXPECT_EQ(readfile(o.bag()), o.records[1]);
  EXPECT_EQ(o.a.messages(), std::vector<std::string>{o.names[1]});
  EXPECT_FALSE(exists(o.a.file("FOLDER.BAG.new")));
}

// The records this suite wrote for files that are gone go; lines that are
// not records (cut short, here in the middle and at the end) go to
// FOLDER.BAG.damaged, byte for byte; the mail client's records and a
// record whose date does not read stay.
TEST(CheckRepair, DropsTheRecordsOfFilesThatAreGoneAndSetsAsideWhatIsNoRecord) {
  mixed o;
  const std::string baddate = de("3|0|126-13-45|10:00:00|s|c@x|c@x|a@x|A|1K|" + o.names[2] + "|\r\n");
  const std::string cut = de("3|0|126-12-13|10:0");
  writefile(o.bag(), o.records[0] + foreign + damaged + o.records[1] + baddate + o.records[2] + o.records[0] + cut);
  std::filesystem::remove(o.a.file(o.names[0]));
  std::filesystem::remove(o.a.file(o.names[1]));
  runresult r = outbox({"check", "--repair", o.a.path});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::size_t damagedat = o.records[0].size() + foreign.size();
  const std::size_t cutstart = 2 * o.records[0].size() + foreign.size() + damaged.size() + o.records[1].size() +
                               baddate.size() + o.records[2].size();
  // What stays is reported as check reports it, in the new index's numbering.
  EXPECT_EQ(r.out, "dropped record 1: it named " + o.names[0] + ", which is not in the outbox\n" +
                       "set aside line 3 (byte " + std::to_string(damagedat) +
                       "): not a record; it is now in FOLDER.BAG.damaged\n" + "dropped record 4: it named " +
                       o.names[1] + ", which is not in the outbox\n" + "dropped record 7: it named " + o.names[0] +
                       ", which is not in the outbox\n" + "set aside line 8 (byte " + std::to_string(cutstart) +
                       "): not a record; it is now in FOLDER.BAG.damaged\n" +
                       "missing SZCLIENT: named by record 1, not in the outbox\n" + "damaged record 2 (byte " +
                       std::to_string(foreign.size()) + "): a date that is not YY-MM-DD\n" + "duplicate " + o.names[2] +
                       ": named by records 2 and 3\n" +
                       "note FOLDER.BAG.damaged: lines check --repair took out of the index, which were not "
                       "records\n");
  EXPECT_EQ(readfile(o.bag()), foreign + baddate + o.records[2]);
  EXPECT_EQ(readfile(o.a.file("FOLDER.BAG.damaged")), damaged + cut);
  EXPECT_EQ(modeof(o.bag()), mode_t{0640});
  EXPECT_EQ(modeof(o.a.file("FOLDER.BAG.damaged")), mode_t{0640});
  EXPECT_NE(readfile(o.a.file("FOLDER.INI")), settings);

  // Again, nothing changes; the note is no finding of its own.
  runresult again = outbox({"check", "--repair", o.a.path});
  EXPECT_EQ(again.out, r.out.substr(r.out.find("missing SZCLIENT")));
  EXPECT_EQ(readfile(o.bag()), foreign + baddate + o.records[2]);
  EXPECT_EQ(readfile(o.a.file("FOLDER.BAG.damaged")), damaged + cut);
  writefile(o.bag(), o.records[2]);
  runresult clean = outbox({"check", o.a.path});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(clean.out, "note FOLDER.BAG.damaged: lines check --repair took out of the index, which were not records\n");
}

TEST(CheckRepair, AnUnfinishedRewriteIsNamedByCheckAndRemovedByClean) {
  filed o;
  writefile(o.a.file("FOLDER.BAG.new"), o.records[0]);
  runresult check = outbox({"check", o.a.path});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "unfinished FOLDER.BAG.new: left by a rewrite of the index that did not finish; clean removes it\n");
  runresult dry = outbox({"clean", "--dry-run", o.a.path});
  EXPECT_EQ(dry.out, "would remove FOLDER.BAG.new, left by a rewrite of the index that did not finish\n");
  runresult clean = outbox({"clean", o.a.path});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "removed FOLDER.BAG.new, left by a rewrite of the index that did not finish\n");
  EXPECT_FALSE(exists(o.a.file("FOLDER.BAG.new")));
  EXPECT_EQ(readfile(o.bag()), o.records[0] + o.records[1] + o.records[2]);
}

// A run that waited for the lock while remove replaced the index must
// append to the new index: the old one is gone with whatever it is given.
// The test holds the lock and replaces the index as remove does.
TEST(Remove, ARunThatWaitedForTheLockAppendsToTheIndexThatReplacedTheOldOne) {
  for (const char* program : {"kxpost", "clean"}) {
    SCOPED_TRACE(program);
    filed o;
    writefile(o.a.file("SZORPHAN"), "");
    setage(o.a.file("SZORPHAN"), 50 * hours);
    auto lock = std::make_unique<heldlock>(o.bag());
    ASSERT_TRUE(lock->locked());
    std::unique_ptr<spawned> run;
    if (std::string(program) == "kxpost") {
      run = std::make_unique<spawned>(std::vector<std::string>{o.a.path, "Ann", "ann@x.org"});
      ASSERT_TRUE(run->write(simple("waited")));
      run->closeinput();
    } else {
      run = std::make_unique<spawned>(kxoutbox, std::vector<std::string>{"clean", o.a.path});
    }
    ASSERT_TRUE(waitfor([&] { return waitsinpoll(run->pid()); }, runlimit));
    writefile(o.a.file("FOLDER.BAG.new"), o.records[1] + o.records[2]);
    ASSERT_EQ(::rename(o.a.file("FOLDER.BAG.new").c_str(), o.bag().c_str()), 0);
    lock.reset();
    runresult r = run->wait(runlimit);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> records = rawrecords(o.a);
    if (std::string(program) == "kxpost") {
      ASSERT_EQ(records.size(), 3u);
      EXPECT_EQ(fieldsof(records[2])[4], "waited");
    } else {
      // Read again from the start, the new index names no SZORPHAN either.
      EXPECT_EQ(r.out, "removed SZORPHAN, 2d2h old\n");
      EXPECT_EQ(records.size(), 2u);
    }
  }
}

// Whether the run is stopped (by SIGSTOP).
bool stopped(pid_t pid) {
  std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// The race remove must never lose: a filing run made its message file and
// waits to append the record naming it, and remove is asked for that name,
// which no record holds yet. remove stops itself as it removes the file
// (the fault library's SIGSTOP), and the filing run is let go meanwhile:
// remove removes the file under the lock, so the filing run finds its file
// gone and appends nothing. Without an index, remove makes one to lock.
TEST(Remove, AFileNoRecordNamesGoesUnderTheLockSoAFilingRunCannotNameIt) {
  for (bool withindex : {true, false}) {
    SCOPED_TRACE(withindex ? "with FOLDER.BAG" : "without FOLDER.BAG");
    filed o;
    auto lock = std::make_unique<heldlock>(o.bag());
    ASSERT_TRUE(lock->locked());
    spawned filing({o.a.path, "Ann", "ann@x.org"});
    ASSERT_TRUE(filing.write(simple("racing")));
    filing.closeinput();
    ASSERT_TRUE(waitfor([&] { return closedmessage(filing.pid()) && waitsinpoll(filing.pid()); }, runlimit));
    std::string name;
    for (const std::string& n : o.a.messages()) {
      if (std::find(o.names.begin(), o.names.end(), n) == o.names.end()) name = n;
    }
    ASSERT_FALSE(name.empty());
    // The filing run holds the old index open; the name is free.
    if (!withindex) {
      ASSERT_EQ(::unlink(o.bag().c_str()), 0);
    }
    scratchdir logs;
    // With the index, remove also takes a record out: the file no record
    // names then goes under the lock of the new index, which the filing
    // run, let go, finds in place of the old one.
    std::vector<std::string> args = {"remove", o.a.path, name};
    if (withindex) args.push_back(o.names[0]);
    spawned remove(kxoutbox, args, withfaults("unlinkat:" + name + ":SIGSTOP:1", logs / "log"));
    if (withindex) {
      // Both wait for the test's lock; remove gets it first.
      ASSERT_TRUE(waitfor([&] { return waitsinpoll(remove.pid()); }, runlimit));
      ASSERT_EQ(::kill(filing.pid(), SIGSTOP), 0);
      lock.reset();
      ASSERT_TRUE(waitfor([&] { return stopped(remove.pid()); }, runlimit));
      ASSERT_EQ(::kill(filing.pid(), SIGCONT), 0);
    } else {
      // remove locks the index it made, which nobody held.
      ASSERT_TRUE(waitfor([&] { return stopped(remove.pid()); }, runlimit));
      lock.reset();
    }
    // The filing run now waits for remove's lock; were there none, it
    // would file meanwhile, and the test sees that below.
    (void)waitfor([&] { return waitsinpoll(filing.pid()); }, 5);
    ASSERT_EQ(::kill(remove.pid(), SIGCONT), 0);
    runresult removed = remove.wait(runlimit);
    EXPECT_EQ(removed.status, 0) << removed.err;
    std::vector<std::string> lines = {"removed " + name + ": its file (no record named it)\n"};
    if (withindex) lines.push_back("removed " + o.names[0] + ": 1 record and its file\n");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(removed.out, withindex ? lines[0] + lines[1] : lines[0]);
    runresult filed = filing.wait(runlimit);
    EXPECT_EQ(filed.status, -4) << filed.err;
    EXPECT_NE(filed.err.find("the message file " + name + " was removed before its record was written"),
              std::string::npos)
        << filed.err;
    EXPECT_EQ(readfile(o.bag()), withindex ? o.records[1] + o.records[2] : "");
    EXPECT_FALSE(exists(o.a.file(name)));
  }
}

// A signal while remove waits for the lock ends it before anything changes.
TEST(Remove, ASignalWhileWaitingForTheLockRemovesNothing) {
  filed o;
  heldlock lock(o.bag());
  ASSERT_TRUE(lock.locked());
  spawned remove(kxoutbox, {"remove", o.a.path, o.names[0]});
  ASSERT_TRUE(waitfor([&] { return waitsinpoll(remove.pid()); }, runlimit));
  ASSERT_EQ(::kill(remove.pid(), SIGTERM), 0);
  runresult r = remove.wait(runlimit);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err, kxoutbox + ": interrupted by SIGTERM; nothing was removed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readfile(o.bag()), o.records[0] + o.records[1] + o.records[2]);
  EXPECT_TRUE(exists(o.a.file(o.names[0])));
}

// A file that cannot be looked at is not missing, and nothing removes it:
// check says so, remove and --repair stop with 74 before changing
// anything.
TEST(Check, AFileThatCannotBeLookedAtIsUnreadableNeverMissingAndNothingRemovesIt) {
  filed o;
  const std::string name = o.names[1];
  const std::string rule = "stat:" + name + ":EIO";
  scratchdir logs;
  runresult check = runprogram(kxoutbox, {"check", o.a.path}, "", withfaults(rule, logs / "log"));
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out, "unreadable " + name + ": cannot tell what it is: Input/output error\n");

  const std::string before = readfile(o.bag());
  runresult remove = runprogram(kxoutbox, {"remove", o.a.path, name}, "", withfaults(rule, logs / "log"));
  EXPECT_EQ(remove.status, 74);
  EXPECT_EQ(remove.err,
            kxoutbox + ": cant stat file [" + o.a.file(name) + "]: Input/output error; nothing was removed\n");
  std::filesystem::remove(o.a.file(o.names[0]));  // a record --repair would drop
  runresult repair = runprogram(kxoutbox, {"check", "--repair", o.a.path}, "", withfaults(rule, logs / "log"));
  EXPECT_EQ(repair.status, 74);
  EXPECT_EQ(repair.err,
            kxoutbox + ": cant stat file [" + o.a.file(name) + "]: Input/output error; the index was not changed\n");
  EXPECT_EQ(repair.out, "");
  EXPECT_EQ(readfile(o.bag()), before);
  EXPECT_TRUE(exists(o.a.file(name)));
}

// Once the new index is durable, the job is done: a signal at the report
// (here, at its write) no longer ends the run, and check --repair's check
// runs to its end.
TEST(Remove, ASignalOnceTheIndexIsReplacedDoesNotEndTheRun) {
  for (const char* signal : {"SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    filed o;
    scratchdir logs;
    runresult r = runprogram(kxoutbox, {"remove", o.a.path, o.names[0]}, "",
                             withfaults(std::string("write:stdout:") + signal + ":1", logs / "log"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed " + o.names[0] + ": 1 record and its file\n");
    EXPECT_EQ(readfile(o.bag()), o.records[1] + o.records[2]);

    // A file that cannot be removed after it keeps its 74, the report
    // written all the same.
    runresult stuck =
        runprogram(kxoutbox, {"remove", o.a.path, o.names[2]}, "",
                   withfaults("unlinkat:" + o.names[2] + ":EIO:1,write:stdout:" + signal + ":1", logs / "log"));
    EXPECT_EQ(stuck.status, 74);
    EXPECT_EQ(stuck.err, kxoutbox + ": cant remove file [" + o.a.file(o.names[2]) +
                             "]: Input/output error; the records are gone; kxoutbox clean or remove removes the "
                             "files later\n");
    EXPECT_EQ(stuck.out, "removed " + o.names[2] + ": 1 record and its file\n");
    EXPECT_EQ(readfile(o.bag()), o.records[1]);
    EXPECT_TRUE(exists(o.a.file(o.names[2])));
    std::filesystem::remove(o.a.file(o.names[2]));

    std::filesystem::remove(o.a.file(o.names[1]));
    writefile(o.a.file("SZORPHAN"), "");
    setage(o.a.file("SZORPHAN"), 50 * hours);
    runresult repair = runprogram(kxoutbox, {"check", "--repair", o.a.path}, "",
                                  withfaults(std::string("write:stdout:") + signal + ":1", logs / "log"));
    EXPECT_EQ(repair.status, 1) << repair.err;
    EXPECT_EQ(repair.out, "dropped record 1: it named " + o.names[1] + ", which is not in the outbox\n" +
                              "orphan SZORPHAN: named by no record, 2d2h old\n");
    EXPECT_EQ(readfile(o.bag()), "");
  }
}

TEST(Clean, ZeroIsADurationAndAnyAgeUnderAMinuteIsWarnedOf) {
  const std::string warning =
      ": warning: --older-than under a minute may remove the file of a filing still in progress, which then fails "
      "(and cron does not try again)\n";
  for (const char* limit : {"0", "0s", "59s"}) {
    SCOPED_TRACE(limit);
    filed o;
    writefile(o.a.file("SZORPHAN"), "");
    setage(o.a.file("SZORPHAN"), 50 * hours);
    runresult r = outbox({"clean", "--older-than", limit, o.a.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed SZORPHAN, 2d2h old\n");
    EXPECT_EQ(r.err, kxoutbox + warning);
  }
  filed o;
  runresult r = outbox({"clean", "--older-than", "1m", o.a.path});
  EXPECT_EQ(r.err, "");
}

// --- an outbox shared through its group -------------------------------------

struct ownership {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  bool operator==(const ownership&) const = default;
};

ownership ownershipof(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::ostream& operator<<(std::ostream& out, const ownership& o) {
  return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

// An outbox shared with the mail client's user through its group: runs of
// a user (65534) whose own group is 65534 and who is, or is not, a member
// of the outbox's group (4242), as setpriv makes them. What they create
// takes the outbox's group and its group bits only for a member; remove
// gives the new index the old one's owner where it may, else keeps the old
// group and mode where the group may read and write it, else ends with 73.
TEST(Shared, FilesTakeTheOutboxsGroupForAMemberAndRemoveKeepsTheIndexsAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users and groups with setpriv";
  if (!exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  unprivileged poster;
  unprivileged remover(kxoutbox);
  if (!poster.whynot().empty()) GTEST_SKIP() << poster.whynot();
  constexpr uid_t user = 65534;
  constexpr gid_t own = 65534;
  constexpr gid_t shared = 4242;
  constexpr uid_t other = 4243;  // another member, whose index it is
  auto as = [&](const std::string& program, const std::string& groups, const std::vector<std::string>& args,
                std::string_view input) {
    std::vector<std::string> all = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(own),
                                    groups.empty() ? "--clear-groups" : "--groups=" + groups, program};
    all.insert(all.end(), args.begin(), args.end());
    return runprogram("/usr/bin/setpriv", all, input);
  };
  for (bool member : {true, false}) {
    SCOPED_TRACE(member ? "a member of the outbox's group" : "not a member");
    account a;
    ASSERT_EQ(::chmod(a.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(a.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(a.outbox.c_str(), user, shared), 0);
    ASSERT_EQ(::chmod(a.outbox.c_str(), 0770), 0);
    const std::string groups = member ? std::to_string(shared) : "";
    runresult r = as(poster.program(), groups, {a.path, "Ann", "ann@x.org"}, simple("shared"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(a.messages().size(), 1u);
    const ownership made = member ? ownership{user, shared, 0660} : ownership{user, own, 0600};
    EXPECT_EQ(ownershipof(a.file(a.messages()[0])), made);
    EXPECT_EQ(ownershipof(bagof(a)), made);
  }

  // Another member's index: the new one keeps its group and mode, owned by
  // the run's user; where the group may not read and write it, nothing
  // changes, and the run says why.
  for (mode_t mode : {mode_t{0660}, mode_t{0606}}) {
    SCOPED_TRACE(mode);
    filed o;
    ASSERT_EQ(::chmod(o.a.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(o.a.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(o.a.outbox.c_str(), user, shared), 0);
    ASSERT_EQ(::chmod(o.a.outbox.c_str(), 0770), 0);
    for (const std::string& name : o.names) ASSERT_EQ(::chown(o.a.file(name).c_str(), user, shared), 0);
    // 0606: the run may write it as anyone may, not as a member of its group.
    const gid_t baggroup = mode == 0660 ? shared : gid_t{4244};
    ASSERT_EQ(::chown(o.bag().c_str(), other, baggroup), 0);
    ASSERT_EQ(::chmod(o.bag().c_str(), mode), 0);
    const std::string before = readfile(o.bag());
    runresult r = as(remover.program(), std::to_string(shared), {"remove", o.a.path, o.names[0]}, "");
    if (mode == 0660) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(readfile(o.bag()), o.records[1] + o.records[2]);
      EXPECT_EQ(ownershipof(o.bag()), (ownership{user, shared, 0660}));
    } else {
      EXPECT_EQ(r.status, 73) << r.err;
      EXPECT_EQ(r.err, remover.program() + ": cant open file [" + o.a.file("FOLDER.BAG.new") +
                           "]: FOLDER.BAG belongs to another user, who would lose it: this run may not give its copy "
                           "that owner, and the index's mode does not let its group read and write it; nothing was "
                           "removed\n");
      EXPECT_EQ(readfile(o.bag()), before);
      EXPECT_EQ(ownershipof(o.bag()), (ownership{other, baggroup, 0606}));
      EXPECT_TRUE(exists(o.a.file(o.names[0])));
    }
    EXPECT_FALSE(exists(o.a.file("FOLDER.BAG.new")));
  }
}

// --- the account by itself --------------------------------------------------

// Where the account comes from when a command line names none, as for
// kxsendmail: KXPOST_ACCOUNT, then the user's configuration file. Every run
// gets a scratch home and XDG_CONFIG_HOME, so no configuration of the
// machine's user reaches it.
TEST(Kxoutbox, TheAccountComesFromTheOptionTheEnvironmentOrTheConfiguration) {
  if (exists("/etc/kxpost.conf")) GTEST_SKIP() << "/etc/kxpost.conf on this machine would change every run";
  filed o;
  scratchdir home;
  const std::string config = home / "config/kxpost/config";
  std::filesystem::create_directories(home / "config/kxpost");
  struct testcase {
    const char* what;
    std::vector<std::string> args;
    std::string envaccount;  // KXPOST_ACCOUNT
    bool configfile;
    int status;
  };
  // Without kxsendmail's configuration reader in the build (no GMime), a
  // command line must name the account.
#ifdef KXOUTBOX_IMPORT
  constexpr int configured = 0;
  constexpr int nowhere = 78;
#else
  constexpr int configured = 64;
  constexpr int nowhere = 64;
#endif
  const testcase cases[] = {
      {"--account", {"list", "--account", o.a.path}, "", false, 0},
      {"--account for remove", {"remove", "--dry-run", "--account", o.a.path, o.names[0]}, "", false, 0},
      {"KXPOST_ACCOUNT", {"list"}, o.a.path, false, configured},
      {"the configuration file", {"list"}, "", true, configured},
      {"the configuration file, for check", {"check"}, "", true, configured},
      {"the configuration file, for clean", {"clean", "--dry-run"}, "", true, configured},
      {"nowhere", {"list"}, "", false, nowhere},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(config);
    if (c.configfile) {
      writefile(config, "account = " + o.a.path + "   # the scratch account\n");
      ::chmod(config.c_str(), 0600);
    }
    std::string h = home.path();
    std::string envaccount = c.envaccount;
    runresult r = runprogram(kxoutbox, c.args, "", [h, envaccount] {
      ::setenv("HOME", h.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
      if (envaccount.empty()) {
        ::unsetenv("KXPOST_ACCOUNT");
      } else {
        ::setenv("KXPOST_ACCOUNT", envaccount.c_str(), 1);
      }
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 64) {
      EXPECT_EQ(r.err.rfind(kxoutbox + ": no account folder given\n", 0), 0u) << r.err;
    } else if (c.status == 78) {
      EXPECT_EQ(r.err, kxoutbox + ": no account configured; looked at --account, KXPOST_ACCOUNT, " + config +
                           ", /etc/kxpost.conf\n");
    } else if (c.status == 0 && c.args[0] == "list") {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    }
  }
}

}  // namespace

}  // namespace kx
