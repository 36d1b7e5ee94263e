#include "core/bag.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kx {

namespace {

constexpr char terminator = '\xDE';
constexpr std::string_view lineend = "\r\n";

std::string twodigits(int a, int b, int c, char separator) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a, separator, b, separator, c);
  return text;
}

status missingfiles(const outboxdir& dir, const std::vector<std::string>& names, const std::string& bagpath) {
  for (const std::string& name : names) {
    syserror err = 0;
    outboxdir::presence found = dir.holds(name, &err);
    if (found == outboxdir::presence::unknown) return fileerror("stat", dir.pathof(name), err);
    if (found == outboxdir::presence::absent) {
      return fileerror("append to", bagpath, "the message file " + name + " was removed before its record was written");
    }
  }
  return {};
}

// A bound on how often one run finds the index replaced: a rewrite takes
// as long as copying the index, so a run that keeps losing that race is
// better told to try again later.
constexpr int reopenings = 100;

// Opens FOLDER.BAG as openregular does. One found with no link left was
// renamed over (by kxoutbox remove or check --repair) between the open and
// the look, and the name is opened again: that is the index now.
status opencurrent(const outboxdir& dir, openmode how, bool create, status::kind unopened, outfile* bag) {
  for (int i = 0; i < reopenings; ++i) {
    bool unlinked = false;
    status s = openregular(dir, "FOLDER.BAG", how, create, bag, &unlinked, unopened);
    if (!unlinked) return s;
  }
  return fileerror("open", dir.pathof("FOLDER.BAG"), "it was replaced again and again while this run opened it");
}

// Cuts the index back to before and makes the cut durable; a cut that
// fails leaves a record that may name a file, so the files must stay.
status undo(outfile& bag, std::int64_t before, const status& why) {
  status s = bag.truncate(before);
  if (s.ok()) s = bag.sync();
  if (s.ok()) return why;
  return status::recordstays(why.line() + "; " + s.line() + ": the record could not be taken back");
}

// What must come before a record appended to an index of length `length`:
// an index that does not end a line holds a record another writer left cut
// short, and ours would become the rest of it, unreadable to the mail
// client. The cut record stays as it is, for kxoutbox check to report.
status separator(const outfile& bag, std::int64_t length, std::string_view* before) {
  *before = {};
  if (length == 0) return {};
  char last = 0;
  std::size_t got = 0;
  status s = bag.readat(length - 1, &last, 1, &got);
  if (!s.ok() || got == 0 || last == '\n') return s;
  *before = last == '\r' ? lineend.substr(1) : lineend;
  return {};
}

// The append proper, with the lock held. Once it starts, a stop no longer
// stops the run: the record is either whole and synced or gone. A line end
// the index lacked goes in the same write, and the undo takes it back too.
status appendlocked(outfile& bag, std::string_view records) {
  std::int64_t before = 0;
  status s = bag.length(&before);
  std::string_view lacking;
  if (s.ok()) s = separator(bag, before, &lacking);
  if (!s.ok()) return s;
  std::string ended;
  if (!lacking.empty()) {
    ended.reserve(lacking.size() + records.size());
    ended.append(lacking).append(records);
    records = ended;
  }
  s = bag.write(records);
  if (s.ok()) s = bag.sync();
  std::int64_t after = before;
  if (s.ok() || (bag.length(&after).ok() && after == before)) return s;
  return undo(bag, before, s);
}

}  // namespace

status openbag(const outboxdir& dir, outfile* bag, status::kind unopened) {
  return opencurrent(dir, openmode::append, true, unopened, bag);
}

status openbagtoread(const outboxdir& dir, outfile* bag, bool* missing, status::kind unopened) {
  fileinfo info;
  *missing = dir.files().stat("FOLDER.BAG", &info) == ENOENT;
  if (*missing) return {};
  return opencurrent(dir, openmode::read, false, unopened, bag);
}

status closebag(outfile& bag, status::kind failure) {
  const std::string path = bag.path();
  syserror err = bag.handle().close();
  bag.discard();
  return err == 0 ? status() : fileerror(failure, "close", path, err);
}

void putit(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0' && c != terminator) out += c;
  }
}

std::int64_t kilobytes(std::int64_t size) {
  std::int64_t k = (size + 512) / 1024;
  return k == 0 ? 1 : k;
}

std::string bagrecord(const std::tm& when, const msginfo& info) {
  const std::string date = twodigits(when.tm_year, when.tm_mon + 1, when.tm_mday, '-');
  const std::string time = twodigits(when.tm_hour, when.tm_min, when.tm_sec, ':');
  const std::string size = std::to_string(kilobytes(info.size)) + "K";
  std::array<std::string_view, bagfields> fields;
  fields[bagkind] = "3";
  fields[bagstate] = "0";
  fields[bagdate] = date;
  fields[bagtime] = time;
  fields[bagsubject] = valueor(info.subject);
  fields[bagtoaddr] = valueor(info.toaddr);
  fields[bagshown] = info.toname ? std::string_view(*info.toname) : valueor(info.toaddr);
  fields[bagfromaddr] = info.fromaddr;
  fields[bagfromname] = info.fromname;
  fields[bagsize] = size;
  fields[bagfile] = info.msgname;
  std::string record;
  for (std::string_view field : fields) {
    putit(record, field);
    record += terminator;
  }
  record += lineend;
  return record;
}

status lockbag(outfile& bag, stopsource& stop) {
  constexpr int tries = 1000;
  const timespec pause{0, 10L * 1000 * 1000};
  for (int i = 0; i < tries; ++i) {
    syserror err = bag.handle().trylock();
    if (err == 0) return {};
    if (err != EACCES && err != EAGAIN) return fileerror("lock", bag.path(), err);
    if (!stop.wait(nullptr, &pause)) return status::interruptedby(stop.what());
  }
  return fileerror("lock", bag.path(), "still locked by another run after 10 seconds");
}

void unlockbag(outfile& bag) { bag.handle().unlock(); }

namespace {

// Whether the index locked is still the FOLDER.BAG in the outbox: kxoutbox
// remove renames a new index over it under this lock, and records appended
// to the old file would go with it.
status stillnamed(const outfile& bag, const outboxdir& dir, bool* named) {
  fileinfo locked;
  fileinfo current;
  syserror err = bag.handle().info(&locked);
  if (err == 0) err = dir.files().stat("FOLDER.BAG", &current);
  *named = err == 0 && locked.id == current.id;
  return err == 0 || err == ENOENT ? status() : fileerror("lock", bag.path(), err);
}

}  // namespace

status lockcurrent(outfile& bag, const outboxdir& dir, stopsource& stop) {
  for (int i = 0; i < reopenings; ++i) {
    status s = lockbag(bag, stop);
    if (!s.ok()) return s;
    bool named = false;
    s = stillnamed(bag, dir, &named);
    if (s.ok() && named) return s;
    unlockbag(bag);
    if (!s.ok()) return s;
    bag.discard();
    s = openbag(dir, &bag, status::kind::failed);
    if (!s.ok()) return s;
  }
  return fileerror("lock", bag.path(), "it was replaced again and again while this run waited for it");
}

status appendrecords(outfile& bag, const outboxdir& dir, std::string_view records,
                     const std::vector<std::string>& names, stopsource& stop,
                     const std::function<status()>& underlock) {
  status s = lockcurrent(bag, dir, stop);
  if (!s.ok()) return s;
  if (stop.requested()) s = status::interruptedby(stop.what());
  if (s.ok() && underlock) s = underlock();
  if (s.ok()) s = missingfiles(dir, names, bag.path());
  if (s.ok()) s = appendlocked(bag, records);
  unlockbag(bag);
  return s;
}

status fprintbag(outfile& bag, const outboxdir& dir, const std::tm& when, const msginfo& info, stopsource& stop) {
  return appendrecords(bag, dir, bagrecord(when, info), {info.msgname}, stop);
}

// --- Reading ----------------------------------------------------------------

namespace {

// n decimal digits, at least least and at most most of them.
bool digits(std::string_view text, std::size_t least, std::size_t most, int* n) {
  if (text.size() < least || text.size() > most) return false;
  bool all = true;
  int value = 0;
  for (char c : text) {
    all = all && c >= '0' && c <= '9';
    value = value * 10 + (c - '0');
  }
  *n = value;
  return all;
}

int daysin(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// As twodigits writes them: the years since 1900 (two to four digits; a
// year past 11899 is not one a record holds), the month and the day.
bool readdate(std::string_view date, std::tm* when) {
  std::size_t dash = date.find('-');
  if (dash == std::string_view::npos || date.size() != dash + 6 || date[dash + 3] != '-') return false;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!digits(date.substr(0, dash), 2, 4, &year) || !digits(date.substr(dash + 1, 2), 2, 2, &month) ||
      !digits(date.substr(dash + 4), 2, 2, &day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysin(1900 + year, month)) return false;
  when->tm_year = year;
  when->tm_mon = month - 1;
  when->tm_mday = day;
  return true;
}

// hh:mm:ss; a leap second is a time too.
bool readtime(std::string_view time, std::tm* when) {
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
  int hour = 0;
  int min = 0;
  int sec = 0;
  if (!digits(time.substr(0, 2), 2, 2, &hour) || !digits(time.substr(3, 2), 2, 2, &min) ||
      !digits(time.substr(6, 2), 2, 2, &sec)) {
    return false;
  }
  if (hour > 23 || min > 59 || sec > 60) return false;
  when->tm_hour = hour;
  when->tm_min = min;
  when->tm_sec = sec;
  return true;
}

// 0x80 in each byte of word that is 0xDE, and 0 in the others, exactly:
// no carry runs from one byte into the next.
std::uint64_t terminatorbytes(std::uint64_t word) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  std::uint64_t x = word ^ 0xDEDEDEDEDEDEDEDEULL;
  return ~(((x & low7) + low7) | x | low7);
}

// Calls found with the offset of each 0xDE in text, in order. Eight bytes
// at a time where words are little-endian: fields are short, and a memchr
// call per field cost more than a listing's formatting.
template <typename F>
void eachterminator(std::string_view text, F found) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      for (std::uint64_t bytes = terminatorbytes(word); bytes != 0; bytes &= bytes - 1) {
        found(i + static_cast<std::size_t>(std::countr_zero(bytes)) / 8);
      }
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == terminator) found(i);
  }
}

// Splits a record held whole into its fields and finds what is wrong.
void parse(std::string_view bytes, bagentry* entry) {
  entry->bytes = bytes;
  entry->faults = 0;
  entry->when = std::tm{};
  std::string_view content = bytes;
  if (content.ends_with(lineend)) {
    content.remove_suffix(lineend.size());
  } else {
    entry->faults |= bagnoend;
    if (content.ends_with('\n')) content.remove_suffix(1);
  }
  // Kept in locals while the terminators are found, where the compiler can
  // hold them in registers.
  std::array<std::string_view, bagfields> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  eachterminator(content, [&](std::size_t at) {
    if (count < bagfields) fields[count] = std::string_view(content.data() + start, at - start);
    ++count;
    start = at + 1;
  });
  entry->fields = fields;
  entry->terminated = count;
  content.remove_prefix(start);
  entry->rest = content;
  if (entry->terminated != bagfields || !content.empty()) {
    entry->faults |= bagfieldcount;
    return;
  }
  entry->when.tm_isdst = -1;
  if (!readdate(entry->fields[bagdate], &entry->when)) entry->faults |= bagbaddate;
  if (!readtime(entry->fields[bagtime], &entry->when)) entry->faults |= bagbadtime;
}

}  // namespace

bool readwhen(std::string_view date, std::string_view time, std::tm* when) {
  *when = std::tm{};
  when->tm_isdst = -1;
  return readdate(date, when) && readtime(time, when);
}

std::string faultsinwords(unsigned faults, std::size_t limit) {
  const std::pair<unsigned, std::string> words[] = {
      {bagtoolong, "longer than " + std::to_string(limit) + " bytes"},
      {bagfieldcount, "not 11 fields each ended by 0xDE"},
      {bagnoend, "no CR LF at the end"},
      {bagbaddate, "a date that is not YY-MM-DD"},
      {bagbadtime, "a time that is not hh:mm:ss"},
  };
  std::string out;
  for (const auto& [bit, text] : words) {
    if ((faults & bit) == 0) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

void eachpiece(std::string_view bytes, const std::function<void(std::string_view)>& piece) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != terminator && bytes[i] != '\r' && bytes[i] != '\n') continue;
    if (i > start) piece(bytes.substr(start, i - start));
    start = i + 1;
  }
}

bagreader::bagreader(file& f, std::string path, bagplace from, std::size_t limit, std::size_t block)
    : file_(f),
      path_(std::move(path)),
      limit_(limit),
      block_(block),
      readat_(from.offset),
      next_(from),
      lineend_(from) {}

status bagreader::next(bagentry* entry, bool* got) {
  for (;;) {
    const void* lf = scan_ < end_ ? std::memchr(buffer_.data() + scan_, '\n', end_ - scan_) : nullptr;
    if (lf != nullptr) {
      take(static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1, true, entry);
      *got = true;
      return {};
    }
    scan_ = end_;
    if (eof_) {
      *got = begin_ < end_ || skipping_;
      if (*got) take(end_, false, entry);
      return {};
    }
    status s = fill();
    if (!s.ok()) return s;
  }
}

// Makes room behind what is held of the record being read, and reads one
// block there. A record that has outgrown the limit is let go of, block by
// block, only its length counted.
status bagreader::fill() {
  std::size_t held = end_ - begin_;
  if (held > limit_) skipping_ = true;
  if (skipping_) {
    skipped_ += static_cast<std::int64_t>(held);
    begin_ = scan_ = end_ = 0;
  } else if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    scan_ -= begin_;
    end_ = held;
    begin_ = 0;
  }
  if (buffer_.size() < end_ + block_) buffer_.resize(end_ + block_);
  std::size_t n = 0;
  syserror err = file_.readat(readat_, buffer_.data() + end_, block_, &n);
  if (err != 0) return fileerror("read", path_, err);
  if (n == 0) eof_ = true;
  end_ += n;
  readat_ += static_cast<std::int64_t>(n);
  return {};
}

// The record ends just before buffer_[end]; atlf tells whether a line feed
// ended it (else the file did).
void bagreader::take(std::size_t end, bool atlf, bagentry* entry) {
  std::int64_t length = skipped_ + static_cast<std::int64_t>(end - begin_);
  if (skipping_ || static_cast<std::uint64_t>(length) > limit_) {
    entry->bytes = {};
    entry->fields = {};
    entry->terminated = 0;
    entry->rest = {};
    entry->faults = bagtoolong;
    entry->when = std::tm{};
  } else {
    parse(std::string_view(buffer_.data() + begin_, end - begin_), entry);
  }
  entry->number = next_.number;
  entry->offset = next_.offset;
  entry->length = length;
  begin_ = scan_ = end;
  skipped_ = 0;
  skipping_ = false;
  next_ = {next_.offset + length, next_.number + 1};
  if (atlf) lineend_ = next_;
}

}  // namespace kx
