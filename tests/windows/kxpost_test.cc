// End-to-end runs of the built kxpost.exe and kxoutbox.exe, started as any
// Windows program starts them, on scratch accounts, compared byte for byte
// with what the Linux build files for the same input.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace kx {

namespace {

const std::wstring kxpost = besideme(L"kxpost.exe");
const std::wstring kxoutbox = besideme(L"kxoutbox.exe");

// -1 to -6, as Windows hands them to the caller.
DWORD status(int s) { return static_cast<DWORD>(s); }

// The record's separator, written | in the expectations.
std::string de(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '\xDE';
  }
  return text;
}

// The fields of one record without its CR LF.
std::vector<std::string> fields(const std::string& record) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = record.find('\xDE', at)) != std::string::npos; at = end + 1) {
    out.push_back(record.substr(at, end - at));
  }
  out.push_back(record.substr(at));
  return out;
}

// The records of an index, each without its CR LF; a record cut short
// fails the test.
std::vector<std::string> records(const std::string& bag) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bag.size();) {
    std::size_t end = bag.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a record without its CR LF: " << bag.substr(at);
      break;
    }
    out.push_back(bag.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The local time, as Windows tells it, of a FILETIME-style instant.
std::tm localof(std::time_t t) {
  ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, local;
  FileTimeToSystemTime(&ft, &utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  return tm;
}

// Whether "YY-MM-DD" and "hh:mm:ss" name a local second between from and to.
bool filedbetween(const std::string& date, const std::string& time, std::time_t from, std::time_t to) {
  for (std::time_t t = from; t <= to; ++t) {
    std::tm l = localof(t);
    char d[32], h[32];
    std::snprintf(d, sizeof d, "%d-%02d-%02d", l.tm_year, l.tm_mon + 1, l.tm_mday);
    std::snprintf(h, sizeof h, "%02d:%02d:%02d", l.tm_hour, l.tm_min, l.tm_sec);
    if (date == d && time == h) return true;
  }
  return false;
}

ran post(const account& a, const std::string& input, const std::wstring& name = L"A",
         const std::wstring& addr = L"a@x") {
  return runprogram(kxpost, {a.path, name, addr}, input);
}

// The message file and the record of the one message an outbox holds.
struct filed {
  std::string name;
  std::string stored;
  std::vector<std::string> record;
};

filed theone(const account& a) {
  filed f;
  std::vector<std::wstring> made = a.messages();
  EXPECT_EQ(made.size(), 1u);
  if (made.size() != 1) return f;
  f.name = narrowed(made[0]);
  f.stored = readwhole(a.file(made[0]));
  std::vector<std::string> r = records(readwhole(a.file(L"FOLDER.BAG")));
  EXPECT_EQ(r.size(), 1u);
  if (r.size() == 1) f.record = fields(r[0]);
  return f;
}

// What the Linux build files for each input, with ASCII arguments: the
// message file whole, and the record's fields but the date and the time.
TEST(Kxpost, FilesEachInputAsTheLinuxBuildDoes) {
  struct filingcase {
    const char* what;
    std::string input;
    std::string stored;
    std::vector<std::string> fields;  // subject to file name: 4 to 10
  };
  const std::string longsubject(100000, 'S');
  const std::string binary("bin\0\xDE\xFF", 6);
  std::string big;  // larger than a pipe's buffer, every line with a 0x1A
  while (big.size() < 300000) big += "line\x1a\r\n";
  const filingcase cases[] = {
      {"the header block, the input's own From dropped",
       "From: whoever@x\r\nTo: Bob Tamber <bob@x.org>\r\nCc: carol@x.org\r\nSubject: Lunch?\r\n"
       "Date: today\r\nX-mailer: anything\r\n\r\nHi Bob,\nlunch\ron Friday?\r\n",
       "From: A <a@x>\r\nTo: Bob Tamber <bob@x.org>\r\nCc: carol@x.org\r\n"
       "Subject: Lunch?\r\nX-mailer: Tandu Korvex 1.1\r\n\r\nHi Bob,\r\nlunch\r\non Friday?\r\n",
       {"Lunch?", "bob@x.org", "Bob Tamber", "a@x", "A", "1K"}},
      {"0x1A and CR LF pairs in the body, which text mode would cut and fold",
       "Subject: z\nX-mailer: m\n\x1a at the start\r\nCR LF\r\n\x1a\r\n\r\n\x1a",
       "From: A <a@x>\r\nTo: \r\nSubject: z\r\nX-mailer: Tandu Korvex 1.1\r\n"
       "\x1a at the start\r\nCR LF\r\n\x1a\r\n\r\n\x1a",
       {"z", "", "", "a@x", "A", "1K"}},
      {"a body larger than a pipe's buffer",
       "Subject: big\nX-mailer: m\n" + big,
       "From: A <a@x>\r\nTo: \r\nSubject: big\r\nX-mailer: Tandu Korvex 1.1\r\n" + big,
       {"big", "", "", "a@x", "A", "251K"}},
      {"a list after an angle address",
       "To: Bob <bob@x>, Carol <carol@x>\nX-mailer: m\n",
       "From: A <a@x>\r\nTo: Bob <bob@x>, Carol <carol@x>\r\nSubject: \r\nX-mailer: Tandu Korvex 1.1\r\n",
       {"", "Bob <bob@x>, Carol <carol@x>", "Bob <bob@x>, Carol <carol@x>", "a@x", "A", "1K"}},
      {"a bare address after a named one",
       "To: Bob <bob@x>\nTo: ann@y\nX-mailer: m\n",
       "From: A <a@x>\r\nTo: Bob <ann@y>\r\nSubject: \r\nX-mailer: Tandu Korvex 1.1\r\n",
       {"", "ann@y", "Bob", "a@x", "A", "1K"}},
      {"values that end in a CR of their own",
       "To: bob@x\r\r\nCc: c@x\r\r\nBcc: d@x\r\r\nSubject: s\r\r\nX-mailer: m\nbody\n",
       "From: A <a@x>\r\nTo: bob@x\r\nCc: c@x\r\nBcc: d@x\r\nSubject: s\r\nX-mailer: Tandu Korvex 1.1\r\nbody\r\n",
       {"s", "bob@x", "bob@x", "a@x", "A", "1K"}},
      {"a lone CR inside a value",
       "Subject: a\rb\nX-mailer: m\nbody\n",
       "From: A <a@x>\r\nTo: \r\nSubject: a b\r\nX-mailer: Tandu Korvex 1.1\r\nbody\r\n",
       {"ab", "", "", "a@x", "A", "1K"}},
      {"long lines, NUL bytes and bare CRs",
       "Subject: " + longsubject + "\nTo: Ann<ann@x>\nX-mailer: m\n" + binary + "\r" + std::string(70000, 'b') + "\n",
       "From: A <a@x>\r\nTo: Ann <ann@x>\r\nSubject: " + longsubject + "\r\nX-mailer: Tandu Korvex 1.1\r\n" + binary +
           "\r\n" + std::string(70000, 'b') + "\r\n",
       {longsubject, "ann@x", "Ann", "a@x", "A", "166K"}},
  };
  for (const filingcase& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    std::time_t before = std::time(nullptr);
    ran r = post(a, c.input);
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    filed f = theone(a);
    EXPECT_EQ(f.stored, c.stored);
    ASSERT_EQ(f.record.size(), 12u);
    EXPECT_EQ(f.record[0], "3");
    EXPECT_EQ(f.record[1], "0");
    EXPECT_TRUE(filedbetween(f.record[2], f.record[3], before, after)) << f.record[2] << " " << f.record[3];
    std::vector<std::string> rest(f.record.begin() + 4, f.record.end());
    std::vector<std::string> expected = c.fields;
    expected.push_back(f.name);
    expected.push_back("");
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(f.name.size(), 8u);
    EXPECT_EQ(f.name.rfind("SZ", 0), 0u);
  }
}

TEST(Kxpost, MarksFolderIniAndKeepsItsOtherBytes) {
  account a;
  writewhole(a.file(L"FOLDER.INI"), "Name=Outbox;Sort=Date;Flags=000000000000\r\nView=Compact\r\n");
  ASSERT_EQ(post(a, "X-mailer: m\n").status, 0u);
  EXPECT_EQ(readwhole(a.file(L"FOLDER.INI")), de("Name=Outbox;Sort=Date;Flags=0000000001|0\r\nView=Compact\r\n"));
}

// Paths as users type them: characters outside the code page, forward
// slashes, a final separator, which is not doubled in messages either.
TEST(Kxpost, TakesAccountPathsAsGiven) {
  account a(L"-Z\u00fcrich-\u65e5\u672c");
  std::wstring forward = a.path;
  for (wchar_t& c : forward) {
    if (c == L'\\') c = L'/';
  }
  const std::vector<std::wstring> spellings = {a.path, a.path + L"\\", forward, forward + L"/"};
  for (const std::wstring& path : spellings) {
    SCOPED_TRACE(narrowed(path));
    ran r = runprogram(kxpost, {path, L"A", L"a@x"}, "Subject: here\nX-mailer: m\n");
    EXPECT_EQ(r.status, 0u) << r.err;
  }
  EXPECT_EQ(a.messages().size(), spellings.size());
  EXPECT_EQ(records(readwhole(a.file(L"FOLDER.BAG"))).size(), spellings.size());

  scratchdir missing;
  ran r = runprogram(kxpost, {missing.path() + L"account\\", L"A", L"a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, status(-2));
  EXPECT_EQ(r.err, "cant open file [" + narrowed(missing.path()) +
                       "account\\OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist\r\n");
}

// The sender is written in the ANSI code page (1252 here), what the mail
// client reads; what that code page lacks is refused as a line break is.
TEST(Kxpost, WritesTheSenderInTheCodePageAndRefusesWhatItLacks) {
  account a;
  ran r = post(a, "X-mailer: m\n", L"Ren\u00e9e M\u00fcller", L"r@x");
  ASSERT_EQ(r.status, 0u) << r.err;
  filed f = theone(a);
  EXPECT_EQ(f.stored.substr(0, f.stored.find("\r\n")), "From: Ren\xe9\x65 M\xfcller <r@x>");
  ASSERT_GE(f.record.size(), 9u);
  EXPECT_EQ(f.record[8], "Ren\xe9\x65 M\xfcller");

  struct refused {
    const char* what;
    std::wstring name, addr;
    std::string why;
  };
  const std::string lacks = "the sender's name and address must be in the mail client's character set, which lacks ";
  const refused cases[] = {
      {"a name in Japanese", L"\u65e5\u672c", L"j@x", lacks + "U+65E5\r\n"},
      {"a Greek letter in the address", L"A\u00e9", L"\u03a9@x", lacks + "U+03A9\r\n"},
      // Best fit would file this as "Lukasz".
      {"a letter best fit would change", L"\u0141ukasz", L"a@x", lacks + "U+0141\r\n"},
      {"a letter outside the first plane", L"A\U0001F600", L"a@x", lacks + "U+1F600\r\n"},
      {"a line break", L"Eve\nBcc: victim@x", L"e@x", "line break"},
      {"a CR in the address", L"Eve", L"e@x\rBcc: victim@x", "line break"},
  };
  account untouched;
  for (const refused& c : cases) {
    SCOPED_TRACE(c.what);
    ran no = runprogram(kxpost, {untouched.path, c.name, c.addr}, "X-mailer: m\n");
    EXPECT_EQ(no.status, status(-1));
    EXPECT_NE(no.err.find(c.why), std::string::npos) << no.err;
  }
  EXPECT_FALSE(exists(untouched.file(L"FOLDER.BAG")));
  EXPECT_TRUE(untouched.messages().empty());
}

// --help sends the reader to README-windows.txt, the ZIP's manual (there
// are no manual pages), and names the program in Windows' spelling even
// when it was started by a path with forward slashes.
TEST(Kxpost, HelpNamesReadmeWindowsAndThePathWithBackslashesOnly) {
  struct helpcase {
    std::wstring program;
    std::string usage;  // what follows the program's path on the first line
  };
  const helpcase cases[] = {
      {kxpost, " <korvex account-folder> <from name>\r\n"},
      {kxoutbox, " list [--json] [--wide] [--account DIR | ACCOUNT-FOLDER]\r\n"},
  };
  for (const helpcase& c : cases) {
    std::wstring forward = c.program;
    for (wchar_t& ch : forward) {
      if (ch == L'\\') ch = L'/';
    }
    SCOPED_TRACE(narrowed(forward));
    ran r = runprogram(forward, {L"--help"}, "");
    EXPECT_EQ(r.status, 0u) << r.err;
    const std::string first = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_NE(first.find(narrowed(c.program) + c.usage), std::string::npos) << r.out;
    EXPECT_EQ(first.find('/'), std::string::npos) << first;
    EXPECT_TRUE(r.out.ends_with("\r\nSee README-windows.txt for the whole story.\r\n")) << r.out;
    EXPECT_EQ(r.out.find("man "), std::string::npos) << r.out;
  }
}

TEST(Kxpost, AnAccountWithoutAnOutboxEndsWithMinus2SayingWhichFolderIsMissing) {
  scratchdir dir;
  const std::wstring path = dir.path() + L"account";
  ran r = runprogram(kxpost, {path, L"A", L"a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, status(-2));
  EXPECT_EQ(r.err,
            "cant open file [" + narrowed(path) + "/OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist\r\n");
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  r = runprogram(kxpost, {path, L"A", L"a@x"}, "X-mailer: m\n");
  EXPECT_EQ(r.status, status(-2));
  EXPECT_EQ(r.err,
            "cant open file [" + narrowed(path) + "/OUTBOX.FLD/FOLDER.BAG]: the account folder has no OUTBOX.FLD\r\n");
}

// A second name for the index would let whoever made it point the run's
// appends at another file.
TEST(Kxpost, AnIndexWithTwoLinksIsRefusedWithMinus2) {
  account a;
  writewhole(a.file(L"FOLDER.BAG"), "");
  ASSERT_TRUE(CreateHardLinkW(a.file(L"OTHER").c_str(), a.file(L"FOLDER.BAG").c_str(), nullptr));
  ran r = post(a, "X-mailer: m\n");
  EXPECT_EQ(r.status, status(-2));
  EXPECT_EQ(r.err, "cant open file [" + narrowed(a.path) + "/OUTBOX.FLD/FOLDER.BAG]: has other links\r\n");
  EXPECT_TRUE(a.messages().empty());
  EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), "");
}

TEST(Kxpost, RefusesWhatItCannotFileAndLeavesNothing) {
  struct refusal {
    const char* what;
    std::vector<std::wstring> args;  // after the account
    std::string input;
    int status;
  };
  const refusal cases[] = {
      {"too few arguments", {L"A"}, "X-mailer: m\n", -1},
      {"too many arguments", {L"A", L"a@x", L"extra"}, "X-mailer: m\n", -1},
      {"empty input", {L"A", L"a@x"}, "", -5},
      {"no X-mailer line", {L"A", L"a@x"}, "To: a@x\nSubject: never\n\nbody\n", -5},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    account a;
    std::vector<std::wstring> args{a.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ran r = runprogram(kxpost, args, c.input);
    EXPECT_EQ(r.status, status(c.status)) << r.err;
    EXPECT_TRUE(a.messages().empty());
    EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), "");
  }
}

// Each run's record whole on a line of its own, naming its own file.
TEST(Kxpost, TwentyConcurrentRunsLeaveTwentyWholeRecords) {
  account a;
  constexpr int runs = 20;
  std::vector<std::thread> threads;
  std::vector<DWORD> statuses(runs, 1);
  for (int i = 0; i < runs; ++i) {
    threads.emplace_back([&, i] {
      std::string body(5000 * (i + 1), static_cast<char>('a' + i));
      statuses[i] = post(a, "Subject: run " + std::to_string(i) + "\nX-mailer: m\n" + body + "\n").status;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < runs; ++i) EXPECT_EQ(statuses[i], 0u) << "run " << i;
  std::vector<std::string> r = records(readwhole(a.file(L"FOLDER.BAG")));
  ASSERT_EQ(r.size(), static_cast<std::size_t>(runs));
  std::vector<bool> seen(runs, false);
  for (const std::string& record : r) {
    std::vector<std::string> f = fields(record);
    ASSERT_EQ(f.size(), 12u) << record;
    int i = std::stoi(f[4].substr(4));
    EXPECT_FALSE(seen[i]) << "two records of run " << i;
    seen[i] = true;
    std::string stored = readwhole(a.file(widened(f[10])));
    EXPECT_EQ(stored.size(), 60 + f[4].size() + 5000 * (i + 1) + 2) << f[10];
  }
  EXPECT_EQ(a.messages().size(), static_cast<std::size_t>(runs));
}

// Opens FOLDER.BAG as a mail client that wants no other writer may:
// shared for reading only.
HANDLE openasclient(const account& a) {
  return CreateFileW(a.file(L"FOLDER.BAG").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Waits until the run has made its message file, and so has read its
// header block and is waiting for the rest; a bound ends the wait for a
// run that never gets there.
bool madeitsfile(const account& a) {
  for (int tries = 0; tries < 3000 && a.messages().empty(); ++tries) Sleep(10);
  return !a.messages().empty();
}

// While the input is read, the index is not held open: a mail client that
// opens it without sharing writes gets it. At the commit the run needs it.
TEST(Kxpost, HoldsTheIndexOpenOnlyForTheCommit) {
  account a;
  running run(kxpost, {a.path, L"A", L"a@x"});
  ASSERT_TRUE(run.write("Subject: slow\nX-mailer: m\nthe first line\n"));
  ASSERT_TRUE(madeitsfile(a));
  HANDLE client = openasclient(a);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "Windows error " << GetLastError();
  CloseHandle(client);
  ASSERT_TRUE(run.write("the last line\n"));
  EXPECT_EQ(run.finish(), 0u);
  EXPECT_EQ(records(readwhole(a.file(L"FOLDER.BAG"))).size(), 1u);

  account busy;
  running held(kxpost, {busy.path, L"A", L"a@x"});
  ASSERT_TRUE(held.write("Subject: kept out\nX-mailer: m\n"));
  ASSERT_TRUE(madeitsfile(busy));
  client = openasclient(busy);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << "Windows error " << GetLastError();
  EXPECT_EQ(held.finish(), status(-4));
  CloseHandle(client);
  EXPECT_TRUE(busy.messages().empty());
  EXPECT_EQ(readwhole(busy.file(L"FOLDER.BAG")), "");
}

// kxoutbox.exe on an outbox kxpost.exe filed into, and a message file left
// by a run that never appended its record.
TEST(Kxoutbox, ListsChecksAndCleansWhatKxpostFiled) {
  account a;
  ASSERT_EQ(post(a, "To: Bob <bob@x>\nSubject: first\nX-mailer: m\n").status, 0u);
  ASSERT_EQ(post(a, "To: ann@x\nSubject: second\nX-mailer: m\nbody\n").status, 0u);
  std::vector<std::string> r = records(readwhole(a.file(L"FOLDER.BAG")));
  ASSERT_EQ(r.size(), 2u);
  std::vector<std::string> first = fields(r[0]), second = fields(r[1]);
  auto when = [](const std::vector<std::string>& f) {
    return std::to_string(1900 + std::stoi(f[2].substr(0, f[2].find('-')))) + f[2].substr(f[2].find('-')) + " " + f[3];
  };

  ran list = runprogram(kxoutbox, {L"list", a.path}, "");
  EXPECT_EQ(list.status, 0u) << list.err;
  EXPECT_EQ(list.out, "  " + when(first) + "     1K  " + first[10] + "  Bob <bob@x>  first\n" +  //
                          "  " + when(second) + "     1K  " + second[10] + "  ann@x  second\n");
  ran json = runprogram(kxoutbox, {L"list", L"--json", a.path}, "");
  EXPECT_EQ(json.status, 0u) << json.err;
  EXPECT_NE(json.out.find("\"file\":\"" + second[10] + "\""), std::string::npos) << json.out;

  ran check = runprogram(kxoutbox, {L"check", a.path}, "");
  EXPECT_EQ(check.status, 0u) << check.err;
  EXPECT_EQ(check.out, "");

  // An orphan two days old: its time set as a crashed run's would be.
  writewhole(a.file(L"SZORPHAN"), "From: A <a@x>\r\n");
  HANDLE h = CreateFileW(a.file(L"SZORPHAN").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart -= (50ULL * 3600 + 30) * 10000000ULL;
  FILETIME old{t.LowPart, t.HighPart};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);

  check = runprogram(kxoutbox, {L"check", a.path}, "");
  EXPECT_EQ(check.status, 1u) << check.err;
  EXPECT_EQ(check.out, "orphan SZORPHAN: named by no record, 2d2h old\n");
  ran dry = runprogram(kxoutbox, {L"clean", L"--dry-run", a.path}, "");
  EXPECT_EQ(dry.status, 0u) << dry.err;
  EXPECT_EQ(dry.out, "would remove SZORPHAN, 2d2h old\n");
  EXPECT_TRUE(exists(a.file(L"SZORPHAN")));
  ran clean = runprogram(kxoutbox, {L"clean", a.path}, "");
  EXPECT_EQ(clean.status, 0u) << clean.err;
  EXPECT_EQ(clean.out, "removed SZORPHAN, 2d2h old\n");
  EXPECT_FALSE(exists(a.file(L"SZORPHAN")));
  EXPECT_EQ(a.messages().size(), 2u);
}

// remove takes only the names this suite gives message files: never the
// index by another spelling, a path, or a device.
TEST(Kxoutbox, RemoveTakesOnlyMessageNames) {
  account a;
  ASSERT_EQ(post(a, "To: bob@x\nSubject: kept\nX-mailer: m\n").status, 0u);
  const std::string bag = readwhole(a.file(L"FOLDER.BAG"));
  writewhole(a.path + L"\\x", "beside the outbox");
  for (const wchar_t* name : {L"folder.bag", L"FOLDER.BAG.", L"..\\x", L"NUL", L"SZABC~1"}) {
    ran r = runprogram(kxoutbox, {L"remove", a.path, name}, "");
    EXPECT_EQ(r.status, 64u) << r.err;
    EXPECT_NE(r.err.find("is not the name of a message file (SZ and six characters from 0-9 and A-Z)"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), bag);
  EXPECT_TRUE(exists(a.path + L"\\x"));
}

// Every run holds the index open while it is replaced. Where the system
// cannot rename over an open file (Wine answers ERROR_INVALID_PARAMETER to
// the POSIX-semantics rename), remove and check --repair change nothing
// and say so with 73; on Windows 10 1709 and later, on NTFS, they work.
TEST(Kxoutbox, RemoveAndRepairReplaceTheOpenIndexOrSayThisSystemCannot) {
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  account a;
  ASSERT_EQ(post(a, "To: bob@x\nSubject: one\nX-mailer: m\n").status, 0u);
  ASSERT_EQ(post(a, "To: bob@x\nSubject: two\nX-mailer: m\n").status, 0u);
  const std::string bag = readwhole(a.file(L"FOLDER.BAG"));
  std::vector<std::string> r = records(bag);
  ASSERT_EQ(r.size(), 2u);
  const std::string name = fields(r[0])[10];
  const std::string why = "this system cannot replace an index that is open";

  ran remove = runprogram(kxoutbox, {L"remove", a.path, std::wstring(name.begin(), name.end())}, "");
  ran repair;
  if (wine) {
    EXPECT_EQ(remove.status, 73u) << remove.err;
    EXPECT_NE(remove.err.find(why), std::string::npos) << remove.err;
    EXPECT_NE(remove.err.find("the mail client's own delete"), std::string::npos) << remove.err;
    EXPECT_EQ(remove.out, "");
    EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), bag);
    EXPECT_TRUE(exists(a.file(std::wstring(name.begin(), name.end()))));
    DeleteFileW(a.file(std::wstring(name.begin(), name.end())).c_str());
    repair = runprogram(kxoutbox, {L"check", L"--repair", a.path}, "");
    EXPECT_EQ(repair.status, 73u) << repair.err;
    EXPECT_NE(repair.err.find(why), std::string::npos) << repair.err;
    EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), bag);
  } else {
    EXPECT_EQ(remove.status, 0u) << remove.err;
    EXPECT_EQ(remove.out, "removed " + name + ": 1 record and its file\n");
    EXPECT_EQ(readwhole(a.file(L"FOLDER.BAG")), r[1] + "\r\n");
  }
  EXPECT_FALSE(exists(a.file(L"FOLDER.BAG.new")));
}

TEST(Kxoutbox, HasNoImportAndNeedsItsAccount) {
  ran import = runprogram(kxoutbox, {L"import", L"C:\\"}, "");
  EXPECT_EQ(import.status, 64u);
  EXPECT_NE(import.err.find("no subcommand import"), std::string::npos) << import.err;
  ran list = runprogram(kxoutbox, {L"list"}, "");
  EXPECT_EQ(list.status, 64u);
  EXPECT_EQ(list.out, "");
}

}  // namespace

}  // namespace kx
