/*
 * Files one message into an account folder. open opens the folder and its bag, and create makes
 * the message file and keeps its name. commit syncs and closes that file, syncs the folder, stops
 * on a pending signal, then records the message in the bag. abandon removes the file unless the
 * record was kept, and finish closes the bag.
 */
#include "filing.h"

#include <ctime>

#include "folder/bag.h"
#include "folder/ini.h"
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
  if (s.ok()) msgname_ = info.msgname;
  return s;
}

status filing::commit(const msginfo& info) {
  // The filing time is taken before the syncs, which may be slow.
  std::tm filed = localnow();
  status s = message_.sync();
  if (s.ok()) s = message_.close();
  if (s.ok()) s = dir_.sync();
  // The syncs above may take long; a signal that came meanwhile still stops
  // the run before the record.
  if (s.ok() && signals_.pending()) s = status::interruptedby(signals_.signal());
  if (s.ok()) s = fprintbag(bag_, dir_, filed, info, signals_);
  return s;
}

status filing::abandon(const status& why) {
  // No message file was created, so there is nothing to remove.
  if (msgname_.empty()) return why;
  if (why.what() == status::kind::recordkept) {
    return why.also("the message file [" + dir_.pathof(msgname_) +
                    "] was kept so that no record names a missing file: check the outbox before trying again");
  }
  status removed = dir_.remove(msgname_);
  // A failed removal is added to the reason.
  return removed.ok() ? why : why.also(removed.line());
}

status filing::finish() {
  status s = bag_.close();
  flagfolder(dir_);
  return s;
}
