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

std::string twodigits(int a, int b, int c, char separator) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a, separator, b, separator, c);
  return text;
}

// fcntl locks, so that the lock also holds between hosts sharing the folder.
int setlock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

status lockbag(outfile& bag, interrupts& signals) {
  constexpr int tries = 1000;
  const timespec pause{0, 10L * 1000 * 1000};
  for (int i = 0; i < tries; ++i) {
    int err = setlock(bag.fd(), F_WRLCK);
    if (err == 0) return {};
    if (err != EACCES && err != EAGAIN) return fileerror("lock", bag.path(), err);
    if (!signals.wait(-1, &pause)) return fileerror("lock", bag.path(), EINTR);
  }
  return status::fail("cant lock file [" + bag.path() + "]: still locked by another run after 10 seconds");
}

// The append proper, with the lock held. Once it starts, a signal no longer
// stops the run: the record is either whole and synced or gone.
status appendlocked(outfile& bag, const std::string& record) {
  off_t before = 0;
  status s = bag.length(&before);
  if (!s.ok()) return s;
  s = bag.write(record);
  if (s.ok()) s = bag.sync();
  off_t after = before;
  if (s.ok() || (bag.length(&after).ok() && after == before)) return s;
  status undo = bag.truncate(before);
  return undo.ok() ? s : status::fail(s.line() + "; " + undo.line());
}

}  // namespace

status openbag(const std::string& outboxpath, outfile* bag) {
  std::string path = joinpath(outboxpath, "FOLDER.BAG");
  return bag->open(path, O_APPEND | O_CREAT) == 0 ? status() : fileerror("open", path, 0);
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

status fprintbag(outfile& bag, const std::tm& when, const msginfo& info, interrupts& signals) {
  std::string record = bagrecord(when, info);
  status s = lockbag(bag, signals);
  if (!s.ok()) return s;
  if (signals.pending()) s = fileerror("write", bag.path(), EINTR);
  else s = appendlocked(bag, record);
  setlock(bag.fd(), F_UNLCK);
  return s;
}
