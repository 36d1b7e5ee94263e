// OUTBOX.FLD, the folder a run files into, opened once as a directory.
// Every file of the run is reached relative to it, so that a path changed
// under the run (a link swapped in after a check) changes nothing, and so
// that a run that gave up root can still reach the files of an outbox whose
// path its new owner could not resolve.
#ifndef KXPOST_CORE_OUTBOXDIR_H_
#define KXPOST_CORE_OUTBOXDIR_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/status.h"
#include "env/env.h"

namespace kx {

class outboxdir {
 public:
  explicit outboxdir(env& system) : env_(system) {}
  outboxdir(const outboxdir&) = delete;
  outboxdir& operator=(const outboxdir&) = delete;

  // Opens ACCOUNT/OUTBOX.FLD. Run by root, the process then becomes the
  // outbox's owner (directory::becomeowner), so that the mail client, which
  // runs as that user, can rewrite and remove what the run leaves, and so
  // that a link planted in the outbox reaches no more than its owner could.
  // An outbox that belongs to root keeps the run as root.
  //
  // The outbox is reached for its index first: a missing one is reported as
  // "cant open file [.../OUTBOX.FLD/FOLDER.BAG]: reason". A failure is of
  // the kind unopened: an outbox that cannot take the files of a filing run
  // (nooutbox), or one a listing cannot read (noinput).
  status open(const std::string& accountpath, status::kind unopened = status::kind::nooutbox);

  env& system() const { return env_; }
  directory& files() const { return *dir_; }
  const std::string& path() const { return path_; }
  // How messages name a file inside the outbox.
  std::string pathof(std::string_view name) const { return joinpath(path_, name); }
  // The mode of the files a run creates here: private to the owner, and
  // readable and writable by the outbox's group where the outbox is shared
  // with the mail client's user through its group (it gives its group
  // read or write) and the run is a member of that group. Never the
  // umask's choice: from cron or a mail program it would often make queued
  // mail readable by every local user.
  unsigned filemode() const { return filemode_; }
  // Sets up a file this run just created here (exclusively): the outbox's
  // group where filemode() shares it with that group (a new file takes
  // its creator's own group otherwise, which may not be the mail client
  // user's), then exactly filemode(). A failure is of the kind failure.
  status giveaccess(outfile& made, status::kind failure = status::kind::failed) const;

  // Makes the names in the outbox durable; a failure is of the kind failure
  // (after a rewrite is in place, an I/O error part-way through the job).
  status sync(status::kind failure = status::kind::failed) const;
  // Whether name is a regular file in the outbox: absent (ENOENT), or
  // unknown when the look failed otherwise (*err then says why), which is
  // neither.
  enum class presence { absent, present, unknown };
  presence holds(const std::string& name, syserror* err = nullptr) const;
  // Removes the file name from the outbox.
  status remove(const std::string& name) const;

 private:
  env& env_;
  std::unique_ptr<directory> dir_;
  std::string path_;
  unsigned filemode_ = 0600;
};

// Opens name inside the outbox without blocking (a FIFO put in its place
// would hold the run in open() where only SIGKILL ends it) and without
// following a final symbolic link, and accepts only a regular file with a
// single link: anything else would let whoever can write in the outbox
// point the run's writes at a file elsewhere. With create, a missing file
// is created, with the outbox's filemode(); one that exists keeps its own.
// Fails with "cant open file [path]: reason".
//
// A file found with no link at all was renamed over or removed between
// the open and the look: with unlinked given, *unlinked is then set, for a
// caller that opens the name again.
//
// A failure is of the kind unopened: the index of a filing run that cannot
// be opened (nooutbox), a file a rewrite cannot make (nomessage).
status openregular(const outboxdir& dir, const std::string& name, openmode how, bool create, outfile* file,
                   bool* unlinked = nullptr, status::kind unopened = status::kind::failed);

}  // namespace kx

#endif  // KXPOST_CORE_OUTBOXDIR_H_
