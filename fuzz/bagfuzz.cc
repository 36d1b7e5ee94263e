// The FOLDER.BAG reader. Any bytes, read in small blocks with a small limit
// (both picked by the first input byte), must come back as records that lie
// end to end and account for every byte; each record's faults, fields and
// date must agree with a model that splits the bytes the slow way; and a
// reader started at any record, or at resume(), must read on from there as
// the first one did. Then the writer: a record bagrecord makes from values
// cut out of the input must read back whole, each field as putit leaves it,
// the date and time as written.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bag.h"
#include "core/msginfo.h"
#include "env/posix/env_posix.h"
#include "fuzzutil.h"

using namespace kx;

namespace {

// The model ends a field at each of these bytes, and checkentry compares the reader's fields with
// that split.
constexpr char terminator = '\xDE';

// One record as the model reads it: where it lies in the input, its fault bits, the fields that a
// terminator ended, what follows the last terminator, and the date and time parsed from it.
struct modelrecord {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  unsigned faults = 0;
  std::vector<std::string_view> fields;  // all the terminated ones
  std::string_view rest;
  std::tm when{};
};

// The empty view is refused, so a missing year, month, day or time part never counts as a number.
bool alldigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date is one when the calendar gives the same day back for it.
bool modeldate(std::string_view date, std::tm* when) {
  // Exactly two hyphens are accepted. When there is no first hyphen, second stays npos, and a
  // third hyphen after the second also refuses the date.
  std::size_t first = date.find('-');
  std::size_t second = first == std::string_view::npos ? first : date.find('-', first + 1);
  if (second == std::string_view::npos || date.find('-', second + 1) != std::string_view::npos) return false;
  std::string_view y = date.substr(0, first);
  std::string_view m = date.substr(first + 1, second - first - 1);
  std::string_view d = date.substr(second + 1);
  // The year has two to four digits, and the month and day have exactly two each.
  if (!alldigits(y) || y.size() < 2 || y.size() > 4 || !alldigits(m) || m.size() != 2 || !alldigits(d) ||
      d.size() != 2) {
    return false;
  }
  std::tm t{};
  // The year goes into tm_year unchanged, with no 1900 taken off. samewhen later compares the
  // reader's tm_year with this number directly.
  t.tm_year = std::stoi(std::string(y));
  t.tm_mon = std::stoi(std::string(m)) - 1;
  t.tm_mday = std::stoi(std::string(d));
  t.tm_hour = 12;
  std::tm back = t;
  // timegm normalises fields that are out of range, so a month 13 or a day 31 in a 30-day month
  // comes back as a different day, and the date is refused.
  std::time_t seconds = ::timegm(&back);
  std::tm day{};
  ::gmtime_r(&seconds, &day);
  if (day.tm_year != t.tm_year || day.tm_mon != t.tm_mon || day.tm_mday != t.tm_mday) return false;
  // Only the date fields are written here. The time fields come from modeltime, and a refused date
  // leaves when's date fields as they were.
  when->tm_year = t.tm_year;
  when->tm_mon = t.tm_mon;
  when->tm_mday = t.tm_mday;
  return true;
}

bool modeltime(std::string_view time, std::tm* when) {
  // Only the form hh:mm:ss is accepted: eight bytes, with colons at positions 2 and 5.
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
  std::string_view h = time.substr(0, 2);
  std::string_view m = time.substr(3, 2);
  std::string_view s = time.substr(6, 2);
  if (!alldigits(h) || !alldigits(m) || !alldigits(s)) return false;
  when->tm_hour = std::stoi(std::string(h));
  when->tm_min = std::stoi(std::string(m));
  when->tm_sec = std::stoi(std::string(s));
  // The fields are stored before the range check, so a refused time still leaves them in when. A
  // seconds value of 60 passes.
  return when->tm_hour < 24 && when->tm_min < 60 && when->tm_sec <= 60;
}

// A record ending in CR LF loses it. Anything else is marked bagnoend and loses a trailing LF if
// it has one. For example, "a\xDEb\n" gets bagnoend, the content "a\xDEb", the one field "a" and
// the rest "b".
void modelfields(std::string_view bytes, modelrecord* r) {
  std::string_view content = bytes;
  if (content.size() >= 2 && content.substr(content.size() - 2) == "\r\n") {
    content.remove_suffix(2);
  } else {
    r->faults |= bagnoend;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != terminator) continue;
    r->fields.push_back(content.substr(start, i - start));
    start = i + 1;
  }
  r->rest = content.substr(start);
  // Dates and times are checked only in a record with exactly bagfields terminated fields and
  // nothing after the last terminator. Otherwise bagfieldcount is the only fault besides bagnoend.
  if (r->fields.size() != bagfields || !r->rest.empty()) {
    r->faults |= bagfieldcount;
    return;
  }
  if (!modeldate(r->fields[bagdate], &r->when)) r->faults |= bagbaddate;
  if (!modeltime(r->fields[bagtime], &r->when)) r->faults |= bagbadtime;
}

// The input is cut after each LF, and a last piece without an LF is a record too. A record's
// length includes its line end. A record longer than limit gets bagtoolong alone and is not split.
// With limit 8, a 9-byte line is too long and an 8-byte one is not.
std::vector<modelrecord> modelrecords(std::string_view text, std::size_t limit) {
  std::vector<modelrecord> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    modelrecord r;
    r.offset = static_cast<std::int64_t>(start);
    r.length = static_cast<std::int64_t>(end - start);
    if (end - start > limit) {
      r.faults = bagtoolong;
    } else {
      modelfields(text.substr(start, end - start), &r);
    }
    out.push_back(r);
    start = end;
  }
  return out;
}

// Only these six fields are compared, so the weekday, day of year and DST flag may differ.
bool samewhen(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// Records are numbered from 1. An over-long record is checked only for its place, its faults and
// its empty bytes. Fields past the model's count must read as empty views.
void checkentry(const bagentry& e, const modelrecord& m, std::string_view text, std::int64_t number) {
  expect(e.number == number, "records are not numbered one after another");
  expect(e.offset == m.offset && e.length == m.length, "a record lies elsewhere than the model's");
  expect(e.faults == m.faults, "a record's faults differ from the model's");
  if ((m.faults & bagtoolong) != 0) {
    expect(e.bytes.empty(), "an over-long record's bytes are held");
    return;
  }
  expect(e.bytes == text.substr(static_cast<std::size_t>(m.offset), static_cast<std::size_t>(m.length)),
         "a record's bytes are not the file's");
  expect(e.terminated == m.fields.size() && e.rest == m.rest, "a record splits otherwise than the model's");
  for (std::size_t i = 0; i < bagfields; ++i) {
    expect(e.fields[i] == (i < m.fields.size() ? m.fields[i] : std::string_view()), "a field differs from the model's");
  }
  if (e.dated()) expect(samewhen(e.when, m.when), "a record's date differs from the model's");
}

// Reads text from `from` and checks each record against the model's.
void checkreading(std::string_view text, const std::vector<modelrecord>& model, std::size_t first, std::size_t limit,
                  std::size_t block) {
  int fd = memoryfile(text);
  // The reader starts at record first, numbered first + 1. When first is past the last record, as
  // with empty input, it starts at the end of the text.
  std::int64_t offset = first < model.size() ? model[first].offset : static_cast<std::int64_t>(text.size());
  std::unique_ptr<file> bag = adoptdescriptor(fd, false);
  bagreader reader(*bag, "FOLDER.BAG", {offset, static_cast<std::int64_t>(first) + 1}, limit, block);
  bagentry entry;
  std::size_t i = first;
  for (bool got = true;; ++i) {
    expectok(reader.next(&entry, &got), "bagreader::next failed");
    if (!got) break;
    expect(i < model.size(), "more records than the model's");
    checkentry(entry, model[i], text, static_cast<std::int64_t>(i) + 1);
  }
  expect(i == model.size(), "fewer records than the model's");
  // The resume point is expected just past the last LF, and never before the start. For "ab\ncd"
  // read from offset 0 that is 3, and for text with no LF it is the start offset.
  std::size_t lastlf = text.rfind('\n');
  std::int64_t resume = lastlf == std::string_view::npos ? 0 : static_cast<std::int64_t>(lastlf) + 1;
  if (resume < offset) resume = offset;
  expect(reader.resume().offset == resume, "resume() is not just past the last line feed");
  ::close(fd);
}

// Values for one record, cut out of the input.
msginfo infoof(std::string_view text, std::uint32_t seed) {
  // Seven pieces of at most 40 bytes are cut from the front in turn. Once the text runs out, the
  // rest are empty.
  std::string pieces[7];
  for (std::string& piece : pieces) {
    std::size_t n = std::min(text.size(), nextpiece(seed, 40));
    piece = text.substr(0, n);
    text.remove_prefix(n);
  }
  msginfo info;
  info.subject = pieces[0];
  info.toaddr = pieces[1];
  // These bits come from the seed as the cuts above left it. Bit 0 adds a to-name, and bit 1 drops
  // the subject.
  if ((seed & 1) != 0) info.toname = pieces[2];
  if ((seed & 2) != 0) info.subject.reset();
  info.fromaddr = pieces[3];
  info.fromname = pieces[4];
  info.msgname = pieces[5];
  // The size is a multiple of 3, up to 3 × 2^30.
  info.size = static_cast<std::int64_t>(nextpiece(seed, 1u << 30)) * 3;
  return info;
}

// A value as putit writes it, which is what the reader must give back for that field.
std::string kept(std::string_view value) {
  std::string out;
  putit(out, value);
  return out;
}

void checkroundtrip(std::string_view text, std::uint32_t seed) {
  msginfo info = infoof(text, seed);
  std::tm when{};
  // Every value is in range: the month is 0–11, and the day is 1–28, which exists in every month,
  // so the written date always reads back.
  when.tm_year = static_cast<int>(nextpiece(seed, 2000));
  when.tm_mon = static_cast<int>(nextpiece(seed, 11));
  when.tm_mday = 1 + static_cast<int>(nextpiece(seed, 27));
  when.tm_hour = static_cast<int>(nextpiece(seed, 23));
  when.tm_min = static_cast<int>(nextpiece(seed, 59));
  when.tm_sec = static_cast<int>(nextpiece(seed, 60));
  std::string record = bagrecord(when, info);
  int fd = memoryfile(record);
  std::unique_ptr<file> bag = adoptdescriptor(fd, false);
  bagreader reader(*bag, "FOLDER.BAG");
  bagentry e;
  bool got = false;
  expectok(reader.next(&e, &got), "reading a written record failed");
  expect(got && e.whole() && e.length == static_cast<std::int64_t>(record.size()), "a written record is not whole");
  expect(samewhen(e.when, when), "a written date and time read back otherwise");
  // The date and time texts are taken from the record read back, since samewhen above has already
  // checked them. A record without a to-name expects the to-address in its place, and the size
  // field is kilobytes(info.size) followed by "K".
  const std::string values[bagfields] = {"3",
                                         "0",
                                         std::string(e.fields[bagdate]),
                                         std::string(e.fields[bagtime]),
                                         kept(valueor(info.subject)),
                                         kept(valueor(info.toaddr)),
                                         kept(info.toname ? *info.toname : valueor(info.toaddr)),
                                         kept(info.fromaddr),
                                         kept(info.fromname),
                                         std::to_string(kilobytes(info.size)) + "K",
                                         kept(info.msgname)};
  for (std::size_t i = 0; i < bagfields; ++i) expect(e.fields[i] == values[i], "a written field reads back otherwise");
  // A second read must find nothing, so bagrecord's output is exactly one record.
  expectok(reader.next(&e, &got), "reading past a written record failed");
  expect(!got, "a written record reads back as more than one");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = bytesof(data + 1, size - 1);
  // The first byte sets both limit and block size. For example, 37 gives a limit of 8 + 5 × 8 = 48
  // and a block of 1 + 2 = 3. Limits run from 8 to 128 and blocks from 1 to 16.
  std::size_t limit = 8 + data[0] % 16 * 8;
  std::size_t block = 1 + data[0] / 16;
  std::vector<modelrecord> model = modelrecords(text, limit);
  checkreading(text, model, 0, limit, block);
  // A second reading starts at the middle record, to check that a reader placed mid-file agrees
  // with the first.
  checkreading(text, model, model.size() / 2, limit, block);
  checkroundtrip(text, data[0]);
  return 0;
}
