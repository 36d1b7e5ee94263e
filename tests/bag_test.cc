/*
 * Checks how the bag index is written and read. bagrecord formats a message as eleven terminated
 * fields and CR LF. putit drops bytes that would break a record, kilobytes rounds the size, and
 * fprintbag appends records through the handle that openbag opens. The second half writes bytes to
 * a scratch file and reads them back with bagreader, comparing each record's number, offset,
 * length, fault bits and fields, including damaged, over-long and half-written records and a
 * restart from resume(). readwhen, faultsinwords and eachpiece are checked against what the writer
 * produces.
 */
#include "core/bag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

// Builds a broken-down time as std::tm counts it, years since 1900 and months from zero. For
// example, at(1998, 1, 9, ...) gives tm_year 98 and tm_mon 0. Every field not set here stays zero
// from the value-initialisation.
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

// Every field is set. The subject ends in a newline, so tests see putit drop it, and size 700
// becomes "1K" in the record.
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

// Field order: 3 and 0, the date with years since 1900 (98), the time, the subject without its
// newline, the recipient's address then name, the sender's address then name, the size in K and
// the message name. Each field is followed by a terminator, and the record ends in CR LF.
TEST(BagRecord, WritesElevenTerminatedFieldsAndCrLf) {
  EXPECT_EQ(bagrecord(at(1998, 1, 9, 7, 5, 3), sample()),
            de("3|0|98-01-09|07:05:03|Meeting|bob@x.org|Bob|alice@x.org|Alice Liddell|1K|SZ0A1B2C|\r\n"));
}

// substr(4, 19) skips "3|0|" and takes the date and time with their terminators, 10 + 9 bytes when
// the year has three digits. For 2026, tm_year 126 is written as it is, so the date is 126-12-31
// and never 26-12-31.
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

// Each row pairs an input with the bytes putit must append. CR, LF, the terminator and NUL are
// left out, while other bytes with the high bit set pass through unchanged.
TEST(PutIt, LeavesOutBytesThatWouldBreakTheRecord) {
  const std::pair<std::string, std::string> cases[] = {
      {"Meeting\n", "Meeting"},
      {"a\rb\r\n", "ab"},
      {de("spoof|evil@x|"), "spoofevil@x"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"8-bit \xE9\xFF stays", "8-bit \xE9\xFF stays"},
  };
  // PrintToString shows the input with its unprintable bytes escaped when a row fails.
  for (const auto& [in, out] : cases) {
    std::string field;
    putit(field, in);
    EXPECT_EQ(field, out) << testing::PrintToString(in);
  }
}

// Rounds to the nearest 1024 with halves going up, and gives 1 for anything below 1536. So 511 and
// 512 give 1, 1536 (1.5K) gives 2, 2560 (2.5K) gives 3 and 2047 gives 2. The last rows reach past
// 2^31 and 2^32 without wrapping: 2^32 + 512 is 4194304.5K, rounded up to 4194305.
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
  // The size is streamed into the failure message so a failing row names its input.
  for (const auto& [size, k] : cases) EXPECT_EQ(kilobytes(size), k) << size;
}

// FOLDER.BAG already holds a record that the writer must leave untouched. Two records are appended
// through one open handle, and the file must equal the old bytes followed by both records in call
// order.
TEST(FprintBag, AppendsRecordsInOrderAndLeavesEarlierOnesAlone) {
  account a;
  const std::string earlier = de("3|0|old record, not ours to read|\r\n");
  writefile(a.file("FOLDER.BAG"), earlier);
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  interrupts signals;
  signalstop stop(signals);
  msginfo first = sample();
  msginfo second = sample();
  second.msgname = "SZZZZZZZ";
  // Each message file is created, empty, before fprintbag runs, because fprintbag fails for a
  // message whose file is not in the folder, as the next test shows.
  writefile(a.file(first.msgname), "");
  writefile(a.file(second.msgname), "");
  ASSERT_TRUE(fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 0), first, stop).ok());
  ASSERT_TRUE(fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 1), second, stop).ok());
  ASSERT_TRUE(bag.close().ok());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")),
            earlier + bagrecord(at(2026, 5, 1, 9, 0, 0), first) + bagrecord(at(2026, 5, 1, 9, 0, 1), second));
}

// No file named SZ0A1B2C exists in the folder. fprintbag returns a failure whose line says the
// message was removed, and the index stays empty.
TEST(FprintBag, AppendsNothingForAMessageFileThatIsGone) {
  account a;
  writefile(a.file("FOLDER.BAG"), "");
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  interrupts signals;
  signalstop stop(signals);
  status s = fprintbag(bag, dir, at(2026, 5, 1, 9, 0, 0), sample(), stop);
  EXPECT_EQ(s.what(), status::kind::failed);
  EXPECT_NE(s.line().find("SZ0A1B2C was removed"), std::string::npos) << s.line();
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

// openbag creates FOLDER.BAG when the account has none. Opening an account folder that does not
// exist fails, and the line names the full path of the index under OUTBOX.FLD.
TEST(OpenBag, CreatesAMissingIndexAndNamesItWhenItCannot) {
  account a;
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  outfile bag;
  ASSERT_TRUE(openbag(dir, &bag).ok());
  EXPECT_TRUE(exists(a.file("FOLDER.BAG")));
  outboxdir missing(testenv());
  status s = missing.open(a.dir / "nowhere");
  EXPECT_EQ(s.line(),
            "cant open file [" + (a.dir / "nowhere") + "/OUTBOX.FLD/FOLDER.BAG]: the account folder does not exist");
}

}  // namespace

// --- Reading records back ---------------------------------------------------

namespace {

// A record as the tests compare it: where it lies, what is wrong with it,
// and its terminated fields.
struct readrecord {
  // Counts records from 1 in file order; a damaged record still takes its number.
  std::int64_t number;
  // Byte position of the record's first byte in the file.
  std::int64_t offset;
  // Bytes in the record, its line end included.
  std::int64_t length;
  // Bit set of the bag fault flags; 0 is a well-formed record.
  unsigned faults;
  // Only the fields that ended in a terminator, at most bagfields of them.
  std::vector<std::string> fields;
  // The defaulted == lets a whole record be checked in one EXPECT_EQ, with PrintTo below showing
  // both sides on failure.
  bool operator==(const readrecord&) const = default;
};

// googletest finds this overload by argument-dependent lookup in this namespace.
void PrintTo(const readrecord& r, std::ostream* os) {
  *os << "{#" << r.number << " @" << r.offset << " +" << r.length << " faults " << r.faults << " "
      << testing::PrintToString(r.fields) << "}";
}

readrecord copyof(const bagentry& e) {
  std::vector<std::string> fields;
  // The cap keeps a record with extra fields at bagfields strings, while a record cut short gives
  // fewer.
  for (std::size_t i = 0; i < std::min<std::size_t>(e.terminated, bagfields); ++i) fields.emplace_back(e.fields[i]);
  return {e.number, e.offset, e.length, e.faults, fields};
}

// Every record of a file holding bytes, read from `from` with the limit given.
std::vector<readrecord> readback(std::string_view bytes, std::size_t limit = bagreader::defaultlimit,
                                 bagplace from = {}) {
  // The bytes go to a scratch FOLDER.BAG opened read-only. borrowed wraps the descriptor, and the
  // descriptor is closed by hand after the loop.
  scratchdir dir;
  writefile(dir / "FOLDER.BAG", bytes);
  int fd = ::open((dir / "FOLDER.BAG").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::unique_ptr<file> bag = borrowed(fd);
  bagreader reader(*bag, dir / "FOLDER.BAG", from, limit);
  std::vector<readrecord> out;
  bagentry entry;
  // next tells through got whether it filled entry. The loop ends when no record is left or on the
  // first failing status, which is also reported as a test failure.
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    EXPECT_TRUE(s.ok()) << s.line();
    if (!s.ok() || !got) break;
    // entry.bytes must be the record's exact bytes from the file. The exception is a record over
    // the limit, whose bytes are not kept and come back empty.
    EXPECT_EQ(entry.bytes, entry.faults & bagtoolong ? "" : bytes.substr(entry.offset, entry.length));
    out.push_back(copyof(entry));
  }
  ::close(fd);
  return out;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  // Only text followed by a '|' becomes a field, so split(good) gives its eleven fields and
  // anything after the last '|' is dropped.
  for (std::size_t bar; (bar = text.find('|')) != std::string_view::npos; text.remove_prefix(bar + 1)) {
    out.emplace_back(text.substr(0, bar));
  }
  return out;
}

// A well-formed record written with '|' for the terminator. It is passed through de before it goes
// into a file, and split as it is to get the expected fields.
const std::string good = "3|0|126-12-12|16:40:18|Lunch?|bob@x|Bob|a@x|Ann|1K|SZ4Q7W2K|";

}  // namespace

// Two writer records read back as numbers 1 and 2, the second starting at n1. Its subject keeps
// the bytes with the high bit set and the control byte and loses only its newline, and its absent
// recipient name reads back as the address.
TEST(BagReader, ReadsBackWhatTheWriterWroteFieldByField) {
  msginfo first = sample();
  msginfo second = sample();
  second.subject = std::string("8-bit \xE9\xFF and \x01 control\n");
  second.toname.reset();
  second.msgname = "SZZZZZZZ";
  const std::string one = bagrecord(at(1998, 1, 9, 7, 5, 3), first);
  // Seconds of 60 are written as 23:59:60 and read back with no fault.
  const std::string two = bagrecord(at(2026, 12, 31, 23, 59, 60), second);
  const auto records = readback(one + two);
  const std::int64_t n1 = static_cast<std::int64_t>(one.size());
  const std::int64_t n2 = static_cast<std::int64_t>(two.size());
  EXPECT_EQ(records, (std::vector<readrecord>{
                         {1,
                          0,
                          n1,
                          0,
                          {"3", "0", "98-01-09", "07:05:03", "Meeting", "bob@x.org", "Bob", "alice@x.org",
                           "Alice Liddell", "1K", "SZ0A1B2C"}},
                         {2,
                          n1,
                          n2,
                          0,
                          {"3", "0", "126-12-31", "23:59:60", "8-bit \xE9\xFF and \x01 control", "bob@x.org",
                           "bob@x.org", "alice@x.org", "Alice Liddell", "1K", "SZZZZZZZ"}},
                     }));
}

// Each damaged record sits between two copies of good. The first must be read whole, the damaged
// one must start at n and span exactly its own bytes with the listed faults, and the third must
// start right after it, so damage never spills into a neighbour.
TEST(BagReader, ReportsEachDamagedRecordAndReadsOnAfterIt) {
  struct damage {
    const char* what;
    std::string record;  // with | for 0xDE, placed between two good records
    unsigned faults;
  };
  // A record cut short and a whole one before a single CR LF count as one record with the wrong
  // field count, not two. Year 200 is 2100, which is not a leap year, so 29 February is refused.
  // The first two fields and the size are not checked, and a four-digit year is accepted.
  const damage cases[] = {
      {"whole", good + "\r\n", 0},
      {"LF only", good + "\n", bagnoend},
      {"ten fields", "3|0|126-12-12|16:40:18|Lunch?|bob@x|Bob|a@x|Ann|1K|\r\n", bagfieldcount},
      {"twelve fields", good + "extra|\r\n", bagfieldcount},
      {"bytes after the last field", good + "x\r\n", bagfieldcount},
      {"a record cut short, then a whole one", "3|0|126-1" + good + "\r\n", bagfieldcount},
      {"an empty line", "\r\n", bagfieldcount},
      {"a bare LF", "\n", bagfieldcount | bagnoend},
      {"a CR inside a field is data", "3|0|126-12-12|16:40:18|a\rb|bob@x|Bob|a@x|Ann|1K|SZ4Q7W2K|\r\n", 0},
      {"month 13", "3|0|126-13-12|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"30 February", "3|0|126-02-30|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"29 February 2100", "3|0|200-02-29|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"one-digit year", "3|0|5-01-01|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"one-digit month", "3|0|126-1-01|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"a full year", "3|0|2026-12-12|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", 0},
      {"slashes", "3|0|126/12/12|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate},
      {"hour 24", "3|0|126-12-12|24:00:00|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbadtime},
      {"minute 60", "3|0|126-12-12|12:60:00|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbadtime},
      {"no seconds", "3|0|126-12-12|12:00|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbadtime},
      {"both", "3|0|yesterday|noon|s|t|t|f|F|1K|SZ4Q7W2K|\r\n", bagbaddate | bagbadtime},
      {"date and no CR", "3|0|x|16:40:18|s|t|t|f|F|1K|SZ4Q7W2K|\n", bagbaddate | bagnoend},
      {"a foreign record", "7|1|126-12-12|16:40:18|s|t|t|f|F|2K|SZ4Q7W2K|\r\n", 0},
  };
  // good with real terminators and CR LF; n is its length, which fixes the expected offsets below.
  const std::string around = de(good + "\r\n");
  const auto n = static_cast<std::int64_t>(around.size());
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = de(c.record);
    const auto records = readback(around + record + around);
    ASSERT_EQ(records.size(), 3u);
    // The surrounding records keep numbers 1 and 3 and good's fields whatever the middle holds.
    EXPECT_EQ(records[0], (readrecord{1, 0, n, 0, split(good)}));
    EXPECT_EQ(records[1].offset, n);
    EXPECT_EQ(records[1].length, static_cast<std::int64_t>(record.size()));
    EXPECT_EQ(records[1].faults, c.faults);
    EXPECT_EQ(records[2], (readrecord{3, n + records[1].length, n, 0, split(good)}));
  }
}

// The file ends in a record cut in its time field with no line end. next returns it as a faulty
// record with its bytes and then reports nothing more. resume() points back at that record's start
// with number 2, so a later read can take it again once it is complete.
TEST(BagReader, ALastRecordWithoutALineEndIsReadAndReadAgainFromResume) {
  const std::string whole = de(good + "\r\n");
  const std::string cut = de("3|0|126-12-12|16:4");
  scratchdir dir;
  writefile(dir / "FOLDER.BAG", whole + cut);
  int fd = ::open((dir / "FOLDER.BAG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::unique_ptr<file> from = borrowed(fd);
  bagreader reader(*from, dir / "FOLDER.BAG");
  bagentry entry;
  bool got = false;
  ASSERT_TRUE(reader.next(&entry, &got).ok());
  ASSERT_TRUE(reader.next(&entry, &got).ok() && got);
  EXPECT_EQ(entry.faults, bagfieldcount | bagnoend);
  EXPECT_EQ(entry.bytes, cut);
  ASSERT_TRUE(reader.next(&entry, &got).ok());
  EXPECT_FALSE(got);
  // The offset is where the cut record starts, whole.size(), not the end of the file.
  EXPECT_EQ(reader.resume().offset, static_cast<std::int64_t>(whole.size()));
  EXPECT_EQ(reader.resume().number, 2);
  ::close(fd);

  // The writer finishes its record: read from resume(), it comes whole.
  const std::string rest = de("0:18|Lunch?|bob@x|Bob|a@x|Ann|1K|SZ4Q7W2K|\r\n");
  // Reading from resume's offset and number gives only the completed record, numbered 2 with no
  // faults. cut + rest equals good's bytes, so its length is whole.size() too.
  EXPECT_EQ(readback(whole + cut + rest, bagreader::defaultlimit, {static_cast<std::int64_t>(whole.size()), 2}),
            (std::vector<readrecord>{{2, static_cast<std::int64_t>(whole.size()),
                                      static_cast<std::int64_t>(whole.size()), 0, split(good)}}));
}

// The limit counts the line end. A record exactly n long is read at limit n, and longone is only
// short of fields at limit m but too long at m - 1. A record over the limit gets bagtoolong alone
// and no fields, and reading goes on with correct offsets.
TEST(BagReader, PassesOverRecordsLongerThanItsLimitAndReadsOn) {
  const std::string whole = de(good + "\r\n");
  const auto n = static_cast<std::int64_t>(whole.size());
  const std::string longone = de("3|0|" + std::string(300, 'x') + "|\r\n");
  const auto m = static_cast<std::int64_t>(longone.size());
  // The limit is on a record's length, line end included.
  EXPECT_EQ(readback(whole + whole, static_cast<std::size_t>(n))[1], (readrecord{2, n, n, 0, split(good)}));
  EXPECT_EQ(
      readback(whole + longone + whole, 100),
      (std::vector<readrecord>{{1, 0, n, 0, split(good)}, {2, n, m, bagtoolong, {}}, {3, n + m, n, 0, split(good)}}));
  EXPECT_EQ(readback(longone, static_cast<std::size_t>(m))[0].faults, unsigned{bagfieldcount});
  EXPECT_EQ(readback(longone, static_cast<std::size_t>(m) - 1)[0].faults, unsigned{bagtoolong});
  // Over the limit by far: passed over block after block, counted exactly.
  const std::string huge(3 * bagreader::blocksize + 17, 'h');
  const auto h = static_cast<std::int64_t>(huge.size());
  EXPECT_EQ(readback(huge + "\n" + whole + huge, bagreader::blocksize),
            (std::vector<readrecord>{
                {1, 0, h + 1, bagtoolong, {}}, {2, h + 1, n, 0, split(good)}, {3, h + 1 + n, h, bagtoolong, {}}}));
}

// Subjects of i % 97 * 7 bytes, from 0 to 672, place records at varied offsets across block
// boundaries. Record 1500 adds 300000 bytes, and with faults still 0 the default limit must admit
// it.
TEST(BagReader, ReadsRecordsAcrossBlocksAndLongerThanABlock) {
  std::string bytes;
  std::vector<std::int64_t> lengths;
  for (int i = 0; i < 3000; ++i) {
    msginfo info = sample();
    info.subject = std::string(static_cast<std::size_t>(i % 97) * 7 + (i == 1500 ? 300000 : 0), 's');
    // The day cycles from 1 to 28, so every date is valid in every month.
    std::string record = bagrecord(at(2026, 1, 1 + i % 28, 0, 0, 0), info);
    lengths.push_back(static_cast<std::int64_t>(record.size()));
    bytes += record;
  }
  const auto records = readback(bytes);
  ASSERT_EQ(records.size(), lengths.size());
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].number, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(records[i].offset, offset);
    EXPECT_EQ(records[i].length, lengths[i]);
    EXPECT_EQ(records[i].faults, 0u);
    EXPECT_EQ(records[i].fields[bagsubject].size(), static_cast<std::size_t>(i % 97) * 7 + (i == 1500 ? 300000 : 0));
    offset += lengths[i];
  }
}

// An empty file gives no records and no error. The descriptor of a directory makes the first read
// fail, and the line names the path handed to the reader.
TEST(BagReader, EmptyFileHasNoRecordsAndAReadErrorNamesTheFile) {
  EXPECT_TRUE(readback("").empty());
  scratchdir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unique_ptr<file> from = borrowed(fd);
  bagreader reader(*from, dir / "FOLDER.BAG");
  bagentry entry;
  bool got = true;
  status s = reader.next(&entry, &got);
  EXPECT_EQ(s.line(), "cant read file [" + (dir / "FOLDER.BAG") + "]: Is a directory");
  ::close(fd);
}

TEST(ReadWhen, ReadsWhatTheWriterWrites) {
  // Years 1900 and 2999 give tm_year 0 and 1099, checking the shortest and a four-digit
  // years-since-1900 value.
  for (const std::tm& when : {at(1998, 1, 9, 7, 5, 3), at(2026, 12, 31, 23, 59, 58), at(2000, 2, 29, 0, 0, 0),
                              at(1900, 1, 1, 0, 0, 0), at(2999, 6, 30, 12, 0, 0)}) {
    std::string record = bagrecord(when, sample());
    // The date starts at byte 4, after "3|0|". d1 is the terminator ending it, and d2 the one
    // ending the time.
    std::size_t d1 = record.find('\xDE', 4);
    std::size_t d2 = record.find('\xDE', d1 + 1);
    std::tm back{};
    // readwhen must give back all six fields of the time the writer was given.
    ASSERT_TRUE(readwhen(record.substr(4, d1 - 4), record.substr(d1 + 1, d2 - d1 - 1), &back)) << record;
    EXPECT_EQ(std::vector<int>({back.tm_year, back.tm_mon, back.tm_mday, back.tm_hour, back.tm_min, back.tm_sec}),
              std::vector<int>({when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec}));
  }
}

// Phrases are joined by "; " in a fixed order, and the too-long phrase includes the limit passed
// in. No faults gives an empty string.
TEST(FaultsInWords, NamesEachFaultInOrder) {
  EXPECT_EQ(faultsinwords(0, 100), "");
  EXPECT_EQ(faultsinwords(bagtoolong, 100), "longer than 100 bytes");
  EXPECT_EQ(faultsinwords(bagfieldcount | bagnoend, 100), "not 11 fields each ended by 0xDE; no CR LF at the end");
  EXPECT_EQ(faultsinwords(bagbaddate | bagbadtime, 100), "a date that is not YY-MM-DD; a time that is not hh:mm:ss");
}

// The callback gets each non-empty run between terminators, CRs and LFs. The empty field and the
// final CR LF produce nothing, and a lone CR splits "x\ry" into x and y.
TEST(EachPiece, GivesTheRunsBetweenTerminatorsAndLineEnds) {
  std::vector<std::string> pieces;
  eachpiece(de("3|0|126-1SZAAAAAA||x\ry|\r\n"), [&](std::string_view p) { pieces.emplace_back(p); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"3", "0", "126-1SZAAAAAA", "x", "y"}));
}

}  // namespace kx
