#include "rewrite.h"

#include <cerrno>
#include <memory>
#include <string>

bagrewrite::~bagrewrite() {
  if (made_) (void)dir_.files().remove(std::string(newbagname));
  release();
}

status bagrewrite::lock(bool* missing) {
  fileinfo info;
  *missing = dir_.files().stat("FOLDER.BAG", &info) == ENOENT;
  if (*missing) return {};
  status s = openregular(dir_, "FOLDER.BAG", openmode::append, false, &bag_);
  if (s.ok()) s = lockcurrent(bag_, dir_, signals_);
  locked_ = s.ok();
  return s;
}

status bagrewrite::read(const std::function<bool(const bagentry&)>& drop) {
  bagreader reader(bag_.handle(), bag_.path());
  bagentry entry;
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    if (!s.ok() || !got) return s;
    if (drop(entry)) {
      ++dropped_;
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

// The new index, made exclusively and never through a link, with the old
// one's owner, group and mode: the mail client must be able to rewrite it
// as it could the old one.
status bagrewrite::writenew(outfile& out) {
  const std::string name(newbagname);
  syserror err = dir_.files().remove(name);  // a rewrite that did not finish
  if (err != 0 && err != ENOENT) return fileerror("remove", dir_.pathof(name), err);
  std::unique_ptr<file> made;
  err = dir_.files().create(name, openmode::readwrite, 0600, &made);
  if (err != 0) return fileerror("open", dir_.pathof(name), err).as(status::kind::nomessage);
  made_ = true;
  out.attach(std::move(made), dir_.pathof(name));
  err = out.handle().copyaccess(bag_.handle());
  if (err != 0) {
    return fileerror("open", out.path(), "cannot give it the owner, group and mode of FOLDER.BAG: " + describe(err))
        .as(status::kind::nomessage);
  }
  status s;
  for (const auto& [offset, length] : kept_) {
    s = copy(out, offset, length);
    if (!s.ok()) return s;
  }
  s = out.sync();
  if (s.ok()) s = out.close();
  return s;
}

status bagrewrite::commit() {
  outfile out;
  status s = writenew(out);
  if (s.ok() && signals_.pending()) s = status::interruptedby(signals_.what());
  if (s.ok()) {
    syserror err = dir_.files().rename(std::string(newbagname), "FOLDER.BAG");
    if (err != 0) s = fileerror("rename", dir_.pathof(newbagname), err);
  }
  if (!s.ok()) {
    // Taken back while the lock still keeps another rewrite from making one.
    out.discard();
    if (made_) (void)dir_.files().remove(std::string(newbagname));
    made_ = false;
    release();
    return s;
  }
  made_ = false;
  s = dir_.sync();
  release();
  if (!s.ok()) {
    return s.also("the new index is in place but may not survive a power cut; no message file was removed")
        .as(status::kind::ioerror);
  }
  return {};
}

void bagrewrite::release() {
  if (locked_) unlockbag(bag_);
  locked_ = false;
}
