#include "filing.h"

#include <fcntl.h>

#include <ctime>

#include "bag.h"
#include "ini.h"
#include "message.h"

namespace {

std::tm localnow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

status filing::open(const std::string& accountpath) {
  status s = dir_.open(accountpath);
  if (s.ok()) s = openbag(dir_, &bag_);
  return s;
}

status filing::create(msginfo& info) {
  status s = createmessage(dir_, info, &message_);
  if (s.ok()) names_.push_back(info.msgname);
  return s;
}

status filing::commit(const msginfo& info) {
  std::tm filed = localnow();  // the end of input
  status s = message_.sync();
  if (s.ok()) s = message_.close();
  if (s.ok()) s = dir_.sync();
  if (s.ok()) s = stillwanted();
  if (s.ok()) s = fprintbag(bag_, dir_, filed, info, signals_);
  return s;
}

status filing::put(const msginfo& info) {
  records_ += bagrecord(localnow(), info);
  status s = message_.flush();
  message_.startwriteback();
  if (s.ok()) s = message_.close();
  return s;
}

status filing::commitall() {
  for (const std::string& name : names_) {
    outfile written;
    int err = written.openat(dir_.fd(), name, dir_.pathof(name), O_RDONLY | O_NOFOLLOW);
    if (err != 0) return fileerror("open", dir_.pathof(name), err);
    status s = written.sync();
    if (s.ok()) s = written.close();
    if (!s.ok()) return s;
  }
  status s = dir_.sync();
  if (s.ok()) s = stillwanted();
  if (s.ok()) s = appendrecords(bag_, dir_, records_, names_, signals_);
  return s;
}

// The syncs before the records may take long; a signal that came meanwhile
// still stops the run before them.
status filing::stillwanted() { return signals_.pending() ? status::interruptedby(signals_.signal()) : status(); }

status filing::abandon(const status& why) {
  if (names_.empty()) return why;
  if (why.what() == status::kind::recordkept) {
    return why.also(std::string(names_.size() == 1 ? "the message file [" + dir_.pathof(names_[0]) + "] was"
                                                   : "the message files were") +
                    " kept so that no record names a missing file: check the outbox before trying again");
  }
  status s = why;
  for (const std::string& name : names_) {
    status removed = dir_.remove(name);
    if (!removed.ok()) s = s.also(removed.line());
  }
  return s;
}

status filing::finish() {
  status s = bag_.close();
  flagfolder(dir_);
  return s;
}
