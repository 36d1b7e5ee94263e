/*
 * Builds one index record per filed message and appends it under an exclusive fcntl lock on the
 * index. fprintbag formats the record with bagrecord and passes it to appendrecords. appendrecords
 * takes the lock (lockbag), stops if a signal is pending, checks that each named message file
 * still exists (missingfiles), then writes and syncs (appendlocked). The lock is released on every
 * path once it has been taken.
 */
#include "folder/bag.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr char terminator = '\xDE';

void field(std::string& record, std::string_view text) {
  putit(record, text);
  record += terminator;
}

// %02d pads to at least two digits but never cuts, so (126, 3, 5, '-') gives "126-03-05". Even
// three full-width ints and two separators fit in 64 bytes.
std::string twodigits(int a, int b, int c, char separator) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a, separator, b, separator, c);
  return text;
}

int setlock(int fd, short type) {
  // The zeroed l_start and l_len make the lock cover the whole file, including bytes appended
  // later.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // F_SETLK does not wait; the caller decides whether to retry from the returned errno.
  return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

// Returns the error for the first name that is gone; an empty list passes.
status missingfiles(const outboxdir& dir, const std::vector<std::string>& names, const std::string& bagpath) {
  for (const std::string& name : names) {
    if (!dir.holds(name)) {
      return fileerror("append to", bagpath, "the message file " + name + " was removed before its record was written");
    }
  }
  return {};
}

// Cuts the index back to before and makes the cut durable; a cut that
// fails leaves a record that may name a file, so the files must stay.
status undo(outfile& bag, off_t before, const status& why) {
  status s = bag.truncate(before);
  if (s.ok()) s = bag.sync();
  if (s.ok()) return why;
  return status::recordstays(why.line() + "; " + s.line() + ": the record could not be taken back");
}

// The append proper, with the lock held. Once it starts, a signal no longer
// stops the run: the record is either whole and synced or gone.
status appendlocked(outfile& bag, std::string_view records) {
  // Measured under the lock, so before is the true end that the O_APPEND write lands on.
  off_t before = 0;
  status s = bag.length(&before);
  if (!s.ok()) return s;
  s = bag.write(records);
  if (s.ok()) s = bag.sync();
  off_t after = before;
  // A failure that left the length unchanged wrote nothing, so there is nothing to cut; if the
  // length cannot even be read, the cut is attempted anyway.
  if (s.ok() || (bag.length(&after).ok() && after == before)) return s;
  return undo(bag, before, s);
}

}  // namespace

status openbag(const outboxdir& dir, outfile* bag) {
  return openregular(dir, "FOLDER.BAG", O_WRONLY | O_APPEND | O_CREAT, bag);
}

void putit(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0' && c != terminator) out += c;
  }
}

std::int64_t kilobytes(std::int64_t size) {
  // Adding 512 rounds half up: 1535 gives 1, 1536 gives 2, and 0 to 511 give 0, written as 1.
  std::int64_t k = (size + 512) / 1024;
  return k == 0 ? 1 : k;
}

std::string bagrecord(const std::tm& when, const msginfo& info) {
  std::string record;
  field(record, "3");
  field(record, "0");
  field(record, twodigits(when.tm_year, when.tm_mon + 1, when.tm_mday, '-'));
  field(record, twodigits(when.tm_hour, when.tm_min, when.tm_sec, ':'));
  field(record, valueor(info.subject));
  field(record, valueor(info.toaddr));
  field(record, info.toname ? *info.toname : valueor(info.toaddr));
  field(record, info.fromaddr);
  field(record, info.fromname);
  field(record, std::to_string(kilobytes(info.size)) + "K");
  field(record, info.msgname);
  record += "\r\n";
  return record;
}

status lockbag(outfile& bag, interrupts& signals) {
  // 1000 tries with 10 ms pauses give the ten seconds named below; time spent in fcntl is not
  // counted.
  constexpr int tries = 1000;
  const timespec pause{0, 10L * 1000 * 1000};
  for (int i = 0; i < tries; ++i) {
    int err = setlock(bag.fd(), F_WRLCK);
    if (err == 0) return {};
    // Only EACCES or EAGAIN mean another holder; any other error fails at once.
    if (err != EACCES && err != EAGAIN) return fileerror("lock", bag.path(), err);
    if (!signals.wait(-1, &pause)) return status::interruptedby(signals.signal());
  }
  return fileerror("lock", bag.path(), "still locked by another run after 10 seconds");
}

void unlockbag(outfile& bag) { setlock(bag.fd(), F_UNLCK); }

status appendrecords(outfile& bag, const outboxdir& dir, std::string_view records,
                     const std::vector<std::string>& names, interrupts& signals) {
  status s = lockbag(bag, signals);
  if (!s.ok()) return s;
  // A signal that came during the lock wait still stops the run here, before anything is written.
  if (signals.pending()) s = status::interruptedby(signals.signal());
  if (s.ok()) s = missingfiles(dir, names, bag.path());
  if (s.ok()) s = appendlocked(bag, records);
  unlockbag(bag);
  return s;
}

status fprintbag(outfile& bag, const outboxdir& dir, const std::tm& when, const msginfo& info, interrupts& signals) {
  return appendrecords(bag, dir, bagrecord(when, info), {info.msgname}, signals);
}
