#include "core/rewrite.h"

#include <cerrno>
#include <memory>
#include <string>

namespace kx {

bagrewrite::~bagrewrite() {
  if (made_) (void)dir_.files().remove(std::string(newbagname));
  release();
}

status bagrewrite::lock() {
  // An index that cannot be opened is, here, a failure like any other.
  status s = openbag(dir_, &bag_, status::kind::failed);
  if (s.ok()) s = lockcurrent(bag_, dir_, stop_);
  locked_ = s.ok();
  return s;
}

status bagrewrite::read(const std::function<fate(const bagentry&)>& decide) {
  bagreader reader(bag_.handle(), bag_.path());
  bagentry entry;
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    if (!s.ok() || !got) return s;
    fate f = decide(entry);
    if (f == fate::drop) {
      ++dropped_;
    } else if (f == fate::setaside) {
      aside_.emplace_back(entry.offset, entry.length);
    } else if (!kept_.empty() && kept_.back().first + kept_.back().second == entry.offset) {
      kept_.back().second += entry.length;
    } else {
      kept_.emplace_back(entry.offset, entry.length);
    }
  }
}

status bagrewrite::copy(outfile& out, std::int64_t from, std::int64_t length) {
  auto buffer = std::make_unique<char[]>(bagreader::blocksize);
  while (length > 0) {
    std::size_t want = length < static_cast<std::int64_t>(bagreader::blocksize) ? static_cast<std::size_t>(length)
                                                                                : bagreader::blocksize;
    std::size_t got = 0;
    status s = bag_.readat(from, buffer.get(), want, &got);
    if (s.ok() && got == 0) s = fileerror("read", bag_.path(), "it ended before the records read from it");
    if (s.ok()) s = out.write(std::string_view(buffer.get(), got));
    if (!s.ok()) return s;
    from += static_cast<std::int64_t>(got);
    length -= static_cast<std::int64_t>(got);
  }
  return {};
}

// The old index's owner, group and mode: the mail client must be able to
// rewrite a file made to stand for it as it could the old one. In an
// outbox shared through its group, the old index may be another member's,
// whom this run may not make the owner: the file then stays this user's,
// with the old group and mode, which is as good only where that mode lets
// the group read and write it.
status bagrewrite::giveoldaccess(outfile& made) {
  syserror err = made.handle().copyaccess(bag_.handle(), true);
  if (err == EPERM) {
    fileinfo old;
    err = bag_.handle().info(&old);
    if (err == 0 && (old.mode & 0060) != 0060) {
      return fileerror(status::kind::nomessage, "open", made.path(),
                       "FOLDER.BAG belongs to another user, who would lose it: this run may not give its copy that "
                       "owner, and the index's mode does not let its group read and write it");
    }
    if (err == 0) err = made.handle().copyaccess(bag_.handle(), false);
  }
  if (err != 0) {
    return fileerror(status::kind::nomessage, "open", made.path(),
                     "cannot give it the owner, group and mode of FOLDER.BAG: " + describe(err));
  }
  return {};
}

// The lines set aside, appended to FOLDER.BAG.damaged and made durable,
// name included, before the index loses them. A repair cut short after
// this and run again sets them aside a second time: twice is not lost.
status bagrewrite::writeaside() {
  if (aside_.empty()) return {};
  const std::string name(damagedname);
  outfile out;
  std::unique_ptr<file> made;
  syserror err = dir_.files().create(name, openmode::append, 0600, &made);
  const bool created = err == 0;
  status s;
  if (created) {
    out.attach(std::move(made), dir_.pathof(name));
    s = giveoldaccess(out);
  } else if (err == EEXIST) {
    s = openregular(dir_, name, openmode::append, false, &out, nullptr, status::kind::nomessage);
  } else {
    s = fileerror(status::kind::nomessage, "open", dir_.pathof(name), err);
  }
  for (const auto& [offset, length] : aside_) {
    if (s.ok()) s = copy(out, offset, length);
  }
  if (s.ok()) s = out.sync();
  if (s.ok()) s = out.close();
  if (s.ok() && created) s = dir_.sync();
  return s;
}

// The new index, made exclusively and never through a link, with the old
// one's access, and locked before it has its name: nobody else knows it
// yet, so the lock is taken at once.
status bagrewrite::writenew(outfile& out) {
  const std::string name(newbagname);
  syserror err = dir_.files().remove(name);  // a rewrite that did not finish
  if (err != 0 && err != ENOENT) return fileerror("remove", dir_.pathof(name), err);
  std::unique_ptr<file> made;
  err = dir_.files().create(name, openmode::append, 0600, &made);
  if (err != 0) return fileerror(status::kind::nomessage, "open", dir_.pathof(name), err);
  made_ = true;
  out.attach(std::move(made), dir_.pathof(name));
  status s = giveoldaccess(out);
  if (!s.ok()) return s;
  for (const auto& [offset, length] : kept_) {
    s = copy(out, offset, length);
    if (!s.ok()) return s;
  }
  s = out.sync();
  if (s.ok()) s = lockbag(out, stop_);
  return s;
}

namespace {

// Why the rename failed, in the words the user needs: where the system
// cannot replace an index that is open, remove has no way to work there.
status renamefailed(const outboxdir& dir, syserror err) {
  const std::string path = dir.pathof(newbagname);
  if (err == cannotreplaceopen) {
    return fileerror(status::kind::nomessage, "rename", path,
                     "this system cannot replace an index that is open, and every run holds it open; the mail "
                     "client's own delete takes messages out of the outbox instead");
  }
  if ((err == EBUSY || err == EACCES) && dir.system().openfilesexclude()) {
    return fileerror("rename", path,
                     "another program holds FOLDER.BAG open and does not let it be replaced; close that program "
                     "(the mail client) and try again");
  }
  return fileerror("rename", path, err);
}

}  // namespace

status bagrewrite::commit() {
  status s = writeaside();
  if (s.ok()) s = writenew(new_);
  if (s.ok() && stop_.requested()) s = status::interruptedby(stop_.what());
  if (s.ok()) {
    syserror err = dir_.files().rename(std::string(newbagname), "FOLDER.BAG");
    if (err != 0) s = renamefailed(dir_, err);
  }
  if (!s.ok()) {
    // Taken back while the lock still keeps another rewrite from making one.
    new_.discard();
    if (made_) (void)dir_.files().remove(std::string(newbagname));
    made_ = false;
    release();
    return s;
  }
  made_ = false;
  // From here the new index is in place: what fails is part-way through the job.
  s = dir_.sync(status::kind::ioerror);
  release();
  if (!s.ok()) {
    (void)finish();
    return s.also("the new index is in place but may not survive a power cut; no message file was removed");
  }
  return {};
}

status bagrewrite::finish() {
  if (!new_.isopen()) return {};
  unlockbag(new_);
  return closebag(new_, status::kind::ioerror);
}

void bagrewrite::release() {
  if (locked_) unlockbag(bag_);
  locked_ = false;
}

}  // namespace kx
