#include "folder/bag.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

std::tm at(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

msginfo sample() {
  msginfo info;
  info.fromname = "Alice Liddell";
  info.fromaddr = "alice@x.org";
  info.toname = "Bob";
  info.toaddr = "bob@x.org";
  info.subject = "Meeting\n";
  info.size = 700;
  info.msgname = "SZ0A1B2C";
  return info;
}

TEST(BagRecord, WritesElevenTerminatedFieldsAndCrLf) {
  EXPECT_EQ(bagrecord(at(1998, 1, 9, 7, 5, 3), sample()),
            de("3|0|98-01-09|07:05:03|Meeting|bob@x.org|Bob|alice@x.org|Alice Liddell|1K|SZ0A1B2C|\r\n"));
}

TEST(BagRecord, WritesYearsSince1900WithAtLeastTwoDigits) {
  EXPECT_EQ(bagrecord(at(2026, 12, 31, 23, 59, 58), sample()).substr(4, 19), de("126-12-31|23:59:58|"));
  EXPECT_EQ(bagrecord(at(2004, 6, 15, 14, 3, 9), sample()).substr(4, 19), de("104-06-15|14:03:09|"));
}

TEST(BagRecord, ShowsTheAddressWhenThereIsNoNameAndEmptyFieldsForAbsentValues) {
  msginfo info = sample();
  info.toname.reset();
  EXPECT_NE(bagrecord(at(2026, 1, 1, 0, 0, 0), info).find(de("|bob@x.org|bob@x.org|")), std::string::npos);
  info.toaddr.reset();
  info.subject.reset();
  EXPECT_NE(bagrecord(at(2026, 1, 1, 0, 0, 0), info).find(de("00:00:00||||alice@x.org")), std::string::npos);
}

TEST(PutIt, LeavesOutBytesThatWouldBreakTheRecord) {
  const std::pair<std::string, std::string> cases[] = {
      {"Meeting\n", "Meeting"},
      {"a\rb\r\n", "ab"},
      {de("spoof|evil@x|"), "spoofevil@x"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"8-bit \xE9\xFF stays", "8-bit \xE9\xFF stays"},
  };
  for (const auto& [in, out] : cases) {
    std::string field;
    putit(field, in);
    EXPECT_EQ(field, out) << testing::PrintToString(in);
  }
}

TEST(Kilobytes, RoundsHalfUpAndNeverWritesZero) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 1},
      {511, 1},
      {512, 1},
      {1535, 1},
      {1536, 2},
      {2560, 3},
      {1024, 1},
      {2047, 2},
      {(1LL << 31) - 1, 2097152},
      {1LL << 31, 2097152},
      {(1LL << 32) + 512, 4194305},
      {5LL << 40, 5LL << 30},
  };
  for (const auto& [size, k] : cases) EXPECT_EQ(kilobytes(size), k) << size;
}

TEST(FprintBag, AppendsRecordsInOrderAndLeavesEarlierOnesAlone) {
  account a;
  const std::string earlier = de("3|0|old record, not ours to read|\r\n");
  writefile(a.file("FOLDER.BAG"), earlier);
  outboxdir dir;
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  interrupts signals;
  msginfo first = sample();
  msginfo second = sample();
  second.msgname = "SZZZZZZZ";
  writefile(a.file(first.msgname), "");
  writefile(a.file(second.msgname), "");
  ASSERT_TRUE(fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 0), first, signals).ok());
  ASSERT_TRUE(fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 1), second, signals).ok());
  ASSERT_TRUE(bag.close().ok());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")),
            earlier + bagrecord(at(2026, 5, 1, 9, 0, 0), first) + bagrecord(at(2026, 5, 1, 9, 0, 1), second));
}

TEST(FprintBag, AppendsNothingForAMessageFileThatIsGone) {
  account a;
  writefile(a.file("FOLDER.BAG"), "");
  outboxdir dir;
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  interrupts signals;
  status s = fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 0), sample(), signals);
  EXPECT_EQ(s.what(), status::kind::failed);
  EXPECT_NE(s.line().find("SZ0A1B2C was removed"), std::string::npos) << s.line();
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

TEST(OpenBag, CreatesAMissingIndexAndNamesItWhenItCannot) {
  account a;
  outboxdir dir;
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  EXPECT_TRUE(exists(a.file("FOLDER.BAG")));
  outboxdir missing;
  status s = missing.open(a.dir / "nowhere");
  EXPECT_EQ(s.line(), "cant open file [" + (a.dir / "nowhere") + "/OUTBOX.FLD/FOLDER.BAG]: No such file or directory");
}

}  // namespace
