#include "core/filing.h"

#include "core/bag.h"
#include "core/ini.h"
#include "core/message.h"

namespace kx {

filing::~filing() {
  if (state_ != state::open || names_.empty()) return;
  status ignored = status::fail("");
  removefiles(&ignored);
}

// The index is checked (and made) here either way, so that a run that
// cannot file fails before it reads its input. Where an open file can keep
// the mail client out of it, it is let go until the commit: reading a long
// input must not lock the client out of its own index.
//
// An index replaced again and again while it is opened is a failure to
// try again (openbag), not an outbox that cannot take the files.
status filing::open(const std::string& accountpath) {
  status s = dir_.open(accountpath, status::kind::nooutbox);
  if (s.ok()) s = openbag(dir_, &bag_, status::kind::nooutbox);
  if (s.ok() && dir_.system().openfilesexclude()) s = closebag(bag_, status::kind::nooutbox);
  return s;
}

status filing::create(msginfo& info) {
  status s = putaside();
  if (!s.ok()) return s;
  s = createmessage(dir_, info, &message_);
  // Made but not set up (its mode): still this run's to take back.
  if (message_.isopen()) names_.push_back(info.msgname);
  return s;
}

void filing::done(const msginfo& info) {
  env& system = dir_.system();
  records_ += bagrecord(system.localtime(system.now().sec), info);
  ++count_;
}

// A batch's earlier message, written whole, leaves its descriptor to the
// next one: the disk starts on it meanwhile, and commit() syncs it.
status filing::putaside() {
  if (!message_.isopen()) return {};
  status s = message_.flush();
  if (s.ok()) message_.startwriteback();
  if (s.ok()) s = message_.close();
  return s;
}

status filing::syncall(const progress& progress) {
  const std::size_t total = names_.size();
  for (std::size_t n = 0; n + 1 < total; ++n) {
    std::unique_ptr<file> opened;
    syserror err = dir_.files().open(names_[n], openmode::read, &opened);
    if (err != 0) return fileerror("open", dir_.pathof(names_[n]), err);
    outfile written;
    written.attach(std::move(opened), dir_.pathof(names_[n]));
    status s = written.sync();
    if (s.ok()) s = written.close();
    if (!s.ok()) return s;
    if (progress) progress(n + 1, total);
  }
  status s = message_.sync();
  if (s.ok()) s = message_.close();
  if (s.ok() && progress) progress(total, total);
  return s;
}

status filing::commit(const progress& progress, const underlock& underlock) {
  if (names_.empty()) {  // an import of nothing: the index stays as it is
    state_ = state::committed;
    return {};
  }
  status s = syncall(progress);
  if (s.ok()) s = dir_.sync();
  if (s.ok()) s = stillwanted();
  if (s.ok() && !bag_.isopen()) s = openbag(dir_, &bag_, status::kind::failed);
  if (s.ok()) s = appendrecords(bag_, dir_, records_, names_, signals_, underlock);
  if (s.ok()) state_ = state::committed;
  if (s.what() == status::kind::recordkept) state_ = state::recordkept;
  return s;
}

// The syncs before the records may take long; a signal that came meanwhile
// still stops the run before them.
status filing::stillwanted() { return signals_.pending() ? status::interruptedby(signals_.what()) : status(); }

status filing::abandon(const status& why) {
  if (state_ == state::recordkept || why.what() == status::kind::recordkept) {
    state_ = state::recordkept;
    if (names_.empty()) return why;
    return why.also(std::string(names_.size() == 1 ? "the message file [" + dir_.pathof(names_[0]) + "] was"
                                                   : "the message files were") +
                    " kept so that no record names a missing file: check the outbox before trying again");
  }
  status s = why;
  removefiles(&s);
  state_ = state::abandoned;
  return s;
}

void filing::removefiles(status* why) {
  message_.discard();
  for (const std::string& name : names_) {
    status removed = dir_.remove(name);
    if (!removed.ok()) *why = why->also(removed.line());
  }
}

status filing::finish() {
  status s = bag_.isopen() ? bag_.close() : status();
  flagfolder(dir_);
  return s;
}

}  // namespace kx
