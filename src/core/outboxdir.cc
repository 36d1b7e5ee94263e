#include "outboxdir.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// getpwuid_r with a buffer that grows as the entry needs.
bool passwdentry(uid_t uid, struct passwd* entry, std::vector<char>& buffer) {
  buffer.resize(1024);
  for (;;) {
    struct passwd* found = nullptr;
    int err = getpwuid_r(uid, entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return err == 0 && found != nullptr;
  }
}

// Groups first: once the user changes, the groups can no longer be.
int becomeowner(const struct stat& st) {
  struct passwd entry {};
  std::vector<char> buffer;
  bool known = passwdentry(st.st_uid, &entry, buffer);
  gid_t gid = known ? entry.pw_gid : st.st_gid;
  int done = known ? ::initgroups(entry.pw_name, gid) : ::setgroups(0, nullptr);
  if (done == 0) done = ::setresgid(gid, gid, gid);
  if (done == 0) done = ::setresuid(st.st_uid, st.st_uid, st.st_uid);
  return done == 0 ? 0 : errno;
}

}  // namespace

outboxdir::~outboxdir() {
  if (fd_ >= 0) ::close(fd_);
}

status outboxdir::open(const std::string& accountpath) {
  path_ = joinpath(accountpath, "OUTBOX.FLD");
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return fileerror("open", pathof("FOLDER.BAG"), errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fileerror("open", path_, errno);
  filemode_ = 0600 | (st.st_mode & 0060);
  if (::geteuid() != 0 || st.st_uid == 0) return {};
  int err = becomeowner(st);
  if (err == 0) return {};
  return status::fail("cant switch to the owner (uid " + std::to_string(st.st_uid) + ") of [" + path_ +
                      "]: " + std::strerror(err));
}

status outboxdir::sync() const { return ::fsync(fd_) == 0 ? status() : fileerror("sync", path_, errno); }

bool outboxdir::holds(const std::string& name) const {
  struct stat st;
  return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

status outboxdir::remove(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? status() : fileerror("remove", pathof(name), errno);
}

status openregular(const outboxdir& dir, const std::string& name, int flags, outfile* file) {
  std::string path = dir.pathof(name);
  flags |= O_NOFOLLOW | O_NONBLOCK;
  int err = 0;
  bool created = false;
  if ((flags & O_CREAT) != 0) {
    err = file->openat(dir.fd(), name, path, flags | O_EXCL, dir.filemode());
    created = err == 0;
    if (err == EEXIST) err = file->openat(dir.fd(), name, path, flags & ~O_CREAT);
  } else {
    err = file->openat(dir.fd(), name, path, flags);
  }
  // Without a reader, a FIFO opened for writing without blocking answers ENXIO.
  if (err == ELOOP) return fileerror("open", path, "is a symbolic link");
  if (err == ENXIO) return fileerror("open", path, "not a regular file");
  if (err != 0) return fileerror("open", path, err);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return fileerror("open", path, errno);
  if (!S_ISREG(st.st_mode)) return fileerror("open", path, "not a regular file");
  if (st.st_nlink != 1) return fileerror("open", path, "has other links");
  if (created) {
    status s = file->setmode(dir.filemode());
    if (!s.ok()) return s;
  }
  int fl = ::fcntl(file->fd(), F_GETFL);
  if (fl < 0 || ::fcntl(file->fd(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fileerror("open", path, errno);
  return {};
}
