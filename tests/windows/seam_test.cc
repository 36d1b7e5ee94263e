// The seam's Windows side on real files, for what the programs' runs cannot
// show on demand: a lock that leaves the data readable, appends from two
// handles, names taken, Win32 errors as errno's numbers. And, against the
// fake, what Wine cannot make: a reparse point where the index is.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/filing.h"
#include "core/message.h"
#include "env/windows/env_windows.h"
#include "fakeenv.h"
#include "process.h"

namespace kx {

namespace {

std::string utf8(const std::wstring& path) { return narrowed(path); }

struct outbox {
  account a;
  windowsenv system;
  std::unique_ptr<directory> dir;
  outbox() { EXPECT_EQ(system.opendirectory(utf8(a.outbox), &dir), 0); }
};

TEST(WindowsSeam, CreateRefusesANameTakenAndLeavesItsFile) {
  outbox o;
  std::unique_ptr<file> first, second;
  ASSERT_EQ(o.dir->create("SZTAKEN1", openmode::readwrite, 0600, &first), 0);
  ASSERT_EQ(first->write("first", 5), 0);
  ASSERT_EQ(first->close(), 0);
  EXPECT_EQ(o.dir->create("SZTAKEN1", openmode::readwrite, 0600, &second), EEXIST);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(readwhole(o.a.file(L"SZTAKEN1")), "first");
}

TEST(WindowsSeam, MapsWin32ErrorsOntoErrnoNumbers) {
  outbox o;
  writewhole(o.a.file(L"PLAIN"), "x");
  std::unique_ptr<directory> dir;
  std::unique_ptr<file> f;
  fileinfo info;
  EXPECT_EQ(o.system.opendirectory(utf8(o.a.path + L"\\MISSING"), &dir), ENOENT);
  EXPECT_EQ(o.system.opendirectory(utf8(o.a.path + L"\\MISSING\\DEEPER"), &dir), ENOENT);
  EXPECT_EQ(o.system.opendirectory(utf8(o.a.file(L"PLAIN")), &dir), ENOTDIR);
  EXPECT_EQ(o.dir->open("MISSING", openmode::read, &f), ENOENT);
  EXPECT_EQ(o.dir->stat("MISSING", &info), ENOENT);
  EXPECT_EQ(o.dir->remove("MISSING"), ENOENT);
  EXPECT_EQ(o.system.openinput(utf8(o.a.file(L"MISSING")), &f), ENOENT);
}

// Windows' locks are mandatory: one on the data would fail the mail
// client's reads. The lock excludes other lockers only.
TEST(WindowsSeam, TheLockExcludesOtherLockersAndNoReader) {
  outbox o;
  writewhole(o.a.file(L"FOLDER.BAG"), "record\r\n");
  std::unique_ptr<file> mine, theirs;
  ASSERT_EQ(o.dir->open("FOLDER.BAG", openmode::append, &mine), 0);
  ASSERT_EQ(o.dir->open("FOLDER.BAG", openmode::append, &theirs), 0);
  ASSERT_EQ(mine->trylock(), 0);
  EXPECT_EQ(theirs->trylock(), EAGAIN);
  EXPECT_EQ(readwhole(o.a.file(L"FOLDER.BAG")), "record\r\n");
  char got[8];
  std::size_t n = 0;
  EXPECT_EQ(theirs->readat(0, got, sizeof got, &n), 0);
  EXPECT_EQ(std::string(got, n), "record\r\n");
  mine->unlock();
  EXPECT_EQ(theirs->trylock(), 0);
  theirs->unlock();
}

// Each append lands at the end as it is then, not where this handle last
// wrote: another process may have appended meanwhile.
TEST(WindowsSeam, AppendsFromTwoHandlesBothLandWhole) {
  outbox o;
  std::unique_ptr<file> one, two;
  ASSERT_EQ(o.dir->create("FOLDER.BAG", openmode::append, 0600, &one), 0);
  ASSERT_EQ(o.dir->open("FOLDER.BAG", openmode::append, &two), 0);
  ASSERT_EQ(one->write("one\r\n", 5), 0);
  ASSERT_EQ(two->write("two\r\n", 5), 0);
  ASSERT_EQ(one->write("three\r\n", 7), 0);
  EXPECT_EQ(one->close(), 0);
  EXPECT_EQ(two->close(), 0);
  EXPECT_EQ(readwhole(o.a.file(L"FOLDER.BAG")), "one\r\ntwo\r\nthree\r\n");
}

TEST(WindowsSeam, TellsWhichFileAHandleHoldsAndHowManyNamesItHas) {
  outbox o;
  writewhole(o.a.file(L"FOLDER.BAG"), "12345");
  std::unique_ptr<file> f;
  ASSERT_EQ(o.dir->open("FOLDER.BAG", openmode::read, &f), 0);
  fileinfo opened, named, other;
  ASSERT_EQ(f->info(&opened), 0);
  ASSERT_EQ(o.dir->stat("FOLDER.BAG", &named), 0);
  EXPECT_EQ(opened.type, filetype::regular);
  EXPECT_EQ(opened.size, 5);
  EXPECT_EQ(opened.links, 1u);
  EXPECT_EQ(opened.id, named.id);
  writewhole(o.a.file(L"OTHER"), "");
  ASSERT_EQ(o.dir->stat("OTHER", &other), 0);
  EXPECT_NE(opened.id, other.id);
  ASSERT_TRUE(CreateHardLinkW(o.a.file(L"SECOND").c_str(), o.a.file(L"FOLDER.BAG").c_str(), nullptr));
  ASSERT_EQ(f->info(&opened), 0);
  EXPECT_EQ(opened.links, 2u);
  fileinfo folder;
  ASSERT_EQ(o.dir->info(&folder), 0);
  EXPECT_EQ(folder.type, filetype::directory);
}

TEST(WindowsSeam, ListsNamesInUtf8WithTheirTypes) {
  outbox o;
  writewhole(o.a.file(L"SZ\u00e9\u65e5"), "");
  ASSERT_TRUE(CreateDirectoryW(o.a.file(L"SUB").c_str(), nullptr));
  std::map<std::string, filetype> seen;
  ASSERT_EQ(o.dir->list({},
                        [&](const directory::entry& e) {
                          EXPECT_TRUE(e.typeknown);
                          EXPECT_GT(e.mtime, 1600000000);
                          seen[std::string(e.name)] = e.type;
                          return 0;
                        }),
            0);
  EXPECT_EQ(seen, (std::map<std::string, filetype>{{"SUB", filetype::directory},
                                                   {"SZ\xc3\xa9\xe6\x97\xa5", filetype::regular}}));
}

TEST(WindowsSeam, ConvertsTextToTheCodePageWithoutBestFit) {
  windowsenv system;
  ASSERT_EQ(GetACP(), 1252u) << "these cases are for code page 1252";
  struct textcase {
    const char* utf8;
    bool fits;
    std::string bytes;  // or, when it does not fit, the character it lacks
  };
  const textcase cases[] = {
      {"plain ASCII", true, "plain ASCII"},
      {"Z\xc3\xbcrich \xe2\x82\xac", true, "Z\xfcrich \x80"},  // the euro sign is 0x80 in 1252
      {"\xe6\x97\xa5\xe6\x9c\xac", false, "U+65E5"},
      {"\xc5\x81ukasz", false, "U+0141"},      // best fit would make it "Lukasz"
      {"x \xe2\x88\x9e", false, "U+221E"},     // and the infinity sign an "8"
      {"\xf0\x9f\x98\x80", false, "U+1F600"},  // a surrogate pair is one character
      {"", true, ""},
  };
  for (const textcase& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string bytes, lacking;
    EXPECT_EQ(system.clienttext(c.utf8, &bytes, &lacking), c.fits);
    EXPECT_EQ(c.fits ? bytes : lacking, c.bytes);
  }
}

// Wine gives its programs no console to type into, so the rule is tested
// on the chunks a console read gives.
TEST(WindowsSeam, CtrlZEndsConsoleInputOnlyAtTheStartOfALine) {
  struct consolecase {
    const char* what;
    std::vector<std::string> chunks;  // as successive reads give them
    std::string data;
    bool ended;
  };
  const consolecase cases[] = {
      {"Ctrl-Z alone on a line", {"first\r\n", "\x1a\r\n"}, "first\r\n", true},
      {"Ctrl-Z at the very start", {"\x1a\r\n"}, "", true},
      {"Ctrl-Z inside a line is data", {"a\x1a b\r\n", "c\r\n"}, "a\x1a b\r\nc\r\n", false},
      {"a line start carried to the next read", {"ab", "c\n", "\x1a and the rest"}, "abc\n", true},
      {"a line not ended when the read ends", {"ab\r", "\x1a"}, "ab\r\x1a", false},
      {"what follows the Ctrl-Z in the same read", {"one\n\x1atwo\n"}, "one\n", true},
  };
  for (const consolecase& c : cases) {
    SCOPED_TRACE(c.what);
    bool linestart = true, ended = false;
    std::string data;
    for (const std::string& chunk : c.chunks) {
      ASSERT_FALSE(ended) << "read on after the end";
      data.append(chunk, 0, consoledata(chunk, &linestart, &ended));
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(ended, c.ended);
  }
}

// The seam's Windows side opens FOLDER.BAG and FOLDER.INI without following
// a reparse point (a symbolic link, a junction) and says ELOOP for one, as
// O_NOFOLLOW does. Wine shows no reparse points, so the fake says it here.
TEST(FakeSeam, AReparsePointAtTheIndexIsRefusedAndNothingIsLeft) {
  fakeenv fs(fakeenv::contents{{"FOLDER.BAG", ""}});
  fs.fail = [](const std::string& call) { return call == "open FOLDER.BAG" ? ELOOP : 0; };
  interrupts signals;
  signalstop stop(signals);
  filing run(fs, stop);
  status s = run.open("account");
  EXPECT_EQ(s.what(), status::kind::nooutbox);
  EXPECT_EQ(s.line(), "cant open file [account/OUTBOX.FLD/FOLDER.BAG]: is a symbolic link");
  EXPECT_EQ(fs.live(), (fakeenv::contents{{"FOLDER.BAG", ""}}));
}

TEST(FakeSeam, AReparsePointAtTheSettingsIsLeftUnmarked) {
  const std::string ini = "Name=Outbox;Sort=Date;Flags=000000000000\r\n";
  fakeenv fs(fakeenv::contents{{"FOLDER.BAG", ""}, {"FOLDER.INI", ini}});
  fs.fail = [](const std::string& call) { return call == "open FOLDER.INI" ? ELOOP : 0; };
  interrupts signals;
  signalstop stop(signals);
  filing run(fs, stop);
  msginfo info;
  info.fromname = "A";
  info.fromaddr = "a@x";
  status s = run.open("account");
  filing::draft d = 0;
  if (s.ok()) s = run.begin(info, {}, &d);
  if (s.ok()) s = run.end(d);
  if (s.ok()) s = run.commit();
  ASSERT_TRUE(s.ok()) << s.line();
  EXPECT_TRUE(run.close(s).ok());
  info.msgname = run.info(d).msgname;
  EXPECT_EQ(fs.live().at("FOLDER.INI"), ini);
  EXPECT_EQ(fs.live().count(info.msgname), 1u);
}

// CREATE_NEW refuses a name another run took meanwhile (EEXIST, as the
// seam's test above shows); the run picks another.
TEST(FakeSeam, ANameTakenMeanwhileIsRetriedUnderAnother) {
  fakeenv fs(fakeenv::contents{{"FOLDER.BAG", ""}});
  int refused = 0;
  fs.fail = [&](const std::string& call) {
    if (call.rfind("create SZ", 0) != 0 || refused == 2) return 0;
    ++refused;
    return EEXIST;
  };
  interrupts signals;
  signalstop stop(signals);
  filing run(fs, stop);
  msginfo info;
  status s = run.open("account");
  filing::draft d = 0;
  if (s.ok()) s = run.begin(info, {}, &d);
  if (s.ok()) s = run.end(d);
  if (s.ok()) s = run.commit();
  ASSERT_TRUE(s.ok()) << s.line();
  EXPECT_TRUE(run.close(s).ok());
  info.msgname = run.info(d).msgname;
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(fs.live().size(), 2u);
  EXPECT_EQ(fs.live().count(info.msgname), 1u);
}

}  // namespace

}  // namespace kx
