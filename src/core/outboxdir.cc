/*
 * Opens ACCOUNT/OUTBOX.FLD once as a directory handle, becomes its owner and works out the mode
 * for new files. Every later call (sync, giveaccess, holds, remove, openregular) goes through that
 * handle, so open() must succeed first. openregular creates or opens a name and accepts only a
 * regular file with exactly one link; giveaccess is applied only to a file it created itself.
 */
#include "core/outboxdir.h"

#include <cerrno>

namespace kx {

namespace {

// Why the outbox cannot be opened, in the words a user needs: which of the
// two folders is missing, rather than the system's "No such file".
std::string missingpart(env& system, const std::string& accountpath, syserror err) {
  // Only a missing path is narrowed down; any other error is described as the system gives it.
  if (err != ENOENT && err != ENOTDIR) return describe(err);
  std::unique_ptr<directory> account;
  // If the account folder itself opens, the missing part must be OUTBOX.FLD.
  syserror found = system.opendirectory(accountpath, &account);
  if (found == 0) return "the account folder has no OUTBOX.FLD";
  if (found == ENOENT || found == ENOTDIR) return "the account folder does not exist";
  return describe(found);
}

}  // namespace

status outboxdir::open(const std::string& accountpath, status::kind unopened) {
  path_ = joinpath(accountpath, "OUTBOX.FLD");
  syserror err = env_.opendirectory(path_, &dir_);
  // The message names FOLDER.BAG inside the outbox, even though it was the directory that failed
  // to open.
  if (err != 0) return fileerror(unopened, "open", pathof("FOLDER.BAG"), missingpart(env_, accountpath, err));
  fileinfo info;
  err = dir_->info(&info);
  if (err != 0) return fileerror(unopened, "open", path_, err);
  std::string why;
  err = dir_->becomeowner(&why);
  // why says which step of becoming the owner failed, and it leads the message.
  if (err != 0) return status::of(unopened, why + " of [" + path_ + "]: " + describe(err));
  // Asked as the user the run now is: a group of root's counts for nothing.
  filemode_ = 0600 | (dir_->ingroup() ? info.mode & 0060 : 0);
  return {};
}

status outboxdir::sync(status::kind failure) const {
  syserror err = dir_->sync();
  return err == 0 ? status() : fileerror(failure, "sync", path_, err);
}

status outboxdir::giveaccess(outfile& made, status::kind failure) const {
  syserror err = 0;
  // The group is handed over before the mode is set, so the group bits never apply to the
  // creator's own group.
  if ((filemode_ & 0060) != 0) {
    err = dir_->givegroup(made.handle());
    if (err != 0) {
      return fileerror(failure, "open", made.path(), "cannot give it the group of OUTBOX.FLD: " + describe(err));
    }
  }
  err = made.handle().setmode(filemode_);
  return err == 0 ? status() : fileerror(failure, "open", made.path(), err);
}

outboxdir::presence outboxdir::holds(const std::string& name, syserror* err) const {
  fileinfo info;
  syserror e = dir_->stat(name, &info);
  if (err != nullptr) *err = e;
  // A path through a non-directory counts as absent, and so does any name that is not a regular
  // file.
  if (e == ENOENT || e == ENOTDIR) return presence::absent;
  if (e != 0) return presence::unknown;
  return info.type == filetype::regular ? presence::present : presence::absent;
}

status outboxdir::remove(const std::string& name) const {
  syserror err = dir_->remove(name);
  return err == 0 ? status() : fileerror("remove", pathof(name), err);
}

status openregular(const outboxdir& dir, const std::string& name, openmode how, bool create, outfile* file,
                   bool* unlinked, status::kind unopened) {
  std::string path = dir.pathof(name);
  std::unique_ptr<kx::file> opened;
  syserror err = 0;
  bool created = false;
  if (create) {
    // On EEXIST this falls through to a plain open, and the existing file keeps its own mode.
    err = dir.files().create(name, how, dir.filemode(), &opened);
    created = err == 0;
  }
  if (!create || err == EEXIST) err = dir.files().open(name, how, &opened);
  // Without a reader, a FIFO opened for writing without blocking answers ENXIO.
  if (err == ELOOP) return fileerror(unopened, "open", path, "is a symbolic link");
  if (err == ENXIO) return fileerror(unopened, "open", path, "not a regular file");
  if (err != 0) return fileerror(unopened, "open", path, err);
  fileinfo info;
  err = opened->info(&info);
  if (err != 0) return fileerror(unopened, "open", path, err);
  if (info.type != filetype::regular) return fileerror(unopened, "open", path, "not a regular file");
  // *unlinked is set before the error is returned, so a caller can open the name again.
  if (info.links == 0 && unlinked != nullptr) *unlinked = true;
  if (info.links == 0) return fileerror(unopened, "open", path, "it was replaced or removed while it was opened");
  if (info.links != 1) return fileerror(unopened, "open", path, "has other links");
  file->attach(std::move(opened), path);
  return created ? dir.giveaccess(*file, unopened) : status();
}

}  // namespace kx
