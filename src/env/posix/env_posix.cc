#include "env/posix/env_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// glibc 2.36 declares the helpers in this header with C's _Bool, which
// clang does not take in C++.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace kx {

std::string describe(syserror err) {
  if (err == untrustedlink) return "it is, or its path holds, a link owned by another user";
  if (err == cannotreplaceopen) return "this system cannot replace a file that is open";
  // strerror may share one buffer between threads (a server's commit thread
  // and its I/O thread both describe errors); strerror_r keeps its own.
  char buffer[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return ::strerror_r(err, buffer, sizeof buffer);
#else
  if (::strerror_r(err, buffer, sizeof buffer) != 0) return "error " + std::to_string(err);
  return buffer;
#endif
}

bool widevectors() {
#if defined(CPU_FEATURE_ACTIVE)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;  // without the C library's answer, the portable code it is
#endif
}

namespace {

filetype typeofmode(mode_t mode) {
  if (S_ISREG(mode)) return filetype::regular;
  if (S_ISDIR(mode)) return filetype::directory;
  if (S_ISLNK(mode)) return filetype::symlink;
  if (S_ISFIFO(mode)) return filetype::fifo;
  if (S_ISSOCK(mode)) return filetype::socket;
  return filetype::device;
}

fileinfo infoof(const struct stat& st) {
  fileinfo info;
  info.type = typeofmode(st.st_mode);
  info.links = st.st_nlink;
  info.size = st.st_size;
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid == 0 ? fileowner::root : st.st_uid == ::geteuid() ? fileowner::self : fileowner::other;
  info.mtime = st.st_mtim.tv_sec;
  info.mtimensec = st.st_mtim.tv_nsec;
  return info;
}

int flagsfor(openmode how) {
  switch (how) {
    case openmode::read: return O_RDONLY;
    case openmode::readwrite: return O_RDWR;
    case openmode::append: return O_RDWR | O_APPEND;
  }
  return O_RDONLY;
}

int setlock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

class posixfile : public file {
 public:
  // owned: whether close() and the destructor close fd (not for the
  // standard streams, which outlive every object of the run).
  posixfile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~posixfile() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  posixfile(const posixfile&) = delete;
  posixfile& operator=(const posixfile&) = delete;

  int fd() const { return fd_; }

  syserror write(const char* data, std::size_t n) override {
    while (n > 0) {
      ssize_t done = ::write(fd_, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return errno;
      if (done == 0) return EIO;
      data += done;
      n -= static_cast<std::size_t>(done);
    }
    return 0;
  }

  syserror read(char* data, std::size_t n, std::size_t* got) override {
    for (;;) {
      ssize_t done = ::read(fd_, data, n);
      if (done >= 0) {
        *got = static_cast<std::size_t>(done);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  syserror readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) override {
    for (;;) {
      ssize_t done = ::pread(fd_, data, n, offset);
      if (done >= 0) {
        *got = static_cast<std::size_t>(done);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  syserror writeat(std::int64_t offset, const char* data, std::size_t n) override {
    while (n > 0) {
      ssize_t done = ::pwrite(fd_, data, n, offset);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return done < 0 ? errno : EIO;
      data += done;
      n -= static_cast<std::size_t>(done);
      offset += done;
    }
    return 0;
  }

  syserror sync() override {
#if defined(F_FULLFSYNC)
    // Where fsync leaves data in the drive's own cache (macOS), F_FULLFSYNC
    // flushes that too. No machine this is built and tested on has it, so
    // this branch is compiled only there and checked by nobody here.
    if (::fcntl(fd_, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd_) == 0 ? 0 : errno;
  }

  void startwriteback() override {
#if defined(KXPOST_HAVE_SYNC_FILE_RANGE) && !defined(KXPOST_PORTABLE)
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  syserror truncate(std::int64_t length) override { return ::ftruncate(fd_, length) == 0 ? 0 : errno; }

  syserror info(fileinfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *info = infoof(st);
    return 0;
  }

  syserror setmode(unsigned mode) override { return ::fchmod(fd_, mode) == 0 ? 0 : errno; }

  // The owner first: fchown clears the set-id bits, and the bits then come
  // back as they were.
  syserror copyaccess(const file& from, bool owner) override {
    const auto* other = dynamic_cast<const posixfile*>(&from);
    if (other == nullptr) return EINVAL;
    struct stat st;
    if (::fstat(other->fd_, &st) != 0) return errno;
    if (::fchown(fd_, owner ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0) return errno;
    return ::fchmod(fd_, st.st_mode & 07777) == 0 ? 0 : errno;
  }
  syserror trylock() override { return setlock(fd_, F_WRLCK); }
  void unlock() override { setlock(fd_, F_UNLCK); }

  bool waits() override {
    struct stat st;
    return ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
  }

  syserror close() override {
    int fd = fd_;
    fd_ = -1;
    if (!owned_ || fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
  bool owned_;
};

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
int becomeuser(uid_t uid, gid_t dirgroup) {
  struct passwd entry {};
  std::vector<char> buffer;
  bool known = passwdentry(uid, &entry, buffer);
  gid_t gid = known ? entry.pw_gid : dirgroup;
  int done = known ? ::initgroups(entry.pw_name, gid) : ::setgroups(0, nullptr);
  if (done == 0) done = ::setresgid(gid, gid, gid);
  if (done == 0) done = ::setresuid(uid, uid, uid);
  return done == 0 ? 0 : errno;
}

// A descriptor just opened with O_NONBLOCK, so that the open itself did
// not wait (for a FIFO's writer, say), as a file read and written as any
// file is; errno when the open failed.
syserror blocking(int fd, std::unique_ptr<file>* out) {
  if (fd < 0) return errno;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  *out = std::make_unique<posixfile>(fd, true);
  return 0;
}

class posixdir : public directory {
 public:
  explicit posixdir(int fd) : fd_(fd) {}
  ~posixdir() override { ::close(fd_); }
  posixdir(const posixdir&) = delete;
  posixdir& operator=(const posixdir&) = delete;

  syserror create(const std::string& name, openmode how, unsigned mode, std::unique_ptr<file>* out) override {
    int fd = ::openat(fd_, name.c_str(), flagsfor(how) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    *out = std::make_unique<posixfile>(fd, true);
    return 0;
  }

  syserror open(const std::string& name, openmode how, std::unique_ptr<file>* out) override {
    return blocking(::openat(fd_, name.c_str(), flagsfor(how) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), out);
  }

  syserror stat(const std::string& name, fileinfo* info) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    *info = infoof(st);
    return 0;
  }

  syserror remove(const std::string& name) override { return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno; }

  syserror rename(const std::string& from, const std::string& to) override {
    return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
  }

  syserror sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

  syserror info(fileinfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *info = infoof(st);
    return 0;
  }

  syserror list(const std::function<bool(std::string_view)>& wanttimes,
                const std::function<syserror(const entry&)>& each) override {
    // A descriptor of its own: the listing moves its offset.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      return err;
    }
    syserror err = 0;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(listing);
      if (d == nullptr) {
        err = errno;
        break;
      }
      entry e{d->d_name};
      if (e.name == "." || e.name == "..") continue;
      if (!typed(d->d_type, &e)) continue;
      if ((!e.typeknown || (wanttimes && wanttimes(e.name))) && !stated(&e)) continue;
      err = each(e);
      if (err != 0) break;
    }
    ::closedir(listing);
    return err;
  }

  bool ingroup() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    if (st.st_gid == ::getegid()) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, st.st_gid) != groups.begin() + n;
  }

  syserror givegroup(file& f) override {
    auto* made = dynamic_cast<posixfile*>(&f);
    if (made == nullptr) return EINVAL;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    return ::fchown(made->fd(), static_cast<uid_t>(-1), st.st_gid) == 0 ? 0 : errno;
  }

  syserror becomeowner(std::string* why) override {
    if (::geteuid() != 0) return 0;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    if (st.st_uid == 0) return 0;
    int err = becomeuser(st.st_uid, st.st_gid);
    if (err != 0) *why = "cant switch to the owner (uid " + std::to_string(st.st_uid) + ")";
    return err;
  }

 private:
  static bool typed(unsigned char dtype, entry* e) {
    e->typeknown = dtype != DT_UNKNOWN;
    switch (dtype) {
      case DT_REG: e->type = filetype::regular; break;
      case DT_DIR: e->type = filetype::directory; break;
      case DT_LNK: e->type = filetype::symlink; break;
      case DT_FIFO: e->type = filetype::fifo; break;
      case DT_SOCK: e->type = filetype::socket; break;
      default: e->type = filetype::device; break;
    }
    return true;
  }

  // Fills in what the directory did not tell, or what was asked for. An
  // entry gone meanwhile is left out (false); one that cannot be looked at
  // stays, with its error.
  bool stated(entry* e) const {
    struct stat st;
    std::string name(e->name);
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      e->staterror = errno;
      return e->staterror != ENOENT;
    }
    e->typeknown = true;
    e->type = typeofmode(st.st_mode);
    e->mtime = st.st_mtim.tv_sec;
    e->mtimensec = st.st_mtim.tv_nsec;
    return true;
  }

  int fd_;
};

// A path resolved one component at a time, as root, so that each symbolic
// link is looked at before it is followed.
class rootpath {
 public:
  ~rootpath() {
    if (at_ >= 0) ::close(at_);
  }

  // Opens path as a directory into *fd.
  syserror resolve(const std::string& path, int* fd) {
    at_ = ::open(path.starts_with("/") ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at_ < 0) return errno;
    push(path);
    while (!left_.empty()) {
      std::string name = std::move(left_.back());
      left_.pop_back();
      syserror err = step(name);
      if (err == 0) err = checkreached();
      if (err != 0) return err;
    }
    *fd = ::openat(at_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *fd < 0 ? errno : 0;
  }

 private:
  // A link followed, and how many components were left before its target's:
  // once that many are left again, the link's target has been reached.
  struct followed {
    uid_t owner;
    std::size_t leftbefore;
  };

  static constexpr int maxlinks = 40;

  // The components of path, to be taken from the back of left_.
  void push(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
      std::size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      if (slash > at) parts.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    left_.insert(left_.end(), parts.rbegin(), parts.rend());
  }

  syserror step(const std::string& name) {
    if (name == ".") return 0;
    int next = ::openat(at_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno;
    struct stat st;
    if (::fstat(next, &st) != 0) {
      int err = errno;
      ::close(next);
      return err;
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(at_);
      at_ = next;
      return 0;
    }
    std::vector<char> target(4096);
    ssize_t n = ::readlinkat(next, "", target.data(), target.size());
    ::close(next);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
    if (++links_ > maxlinks) return ELOOP;
    std::string where(target.data(), static_cast<std::size_t>(n));
    trail_.push_back({st.st_uid, left_.size()});
    if (where.starts_with("/")) {
      int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return errno;
      ::close(at_);
      at_ = root;
    }
    push(where);
    return 0;
  }

  // For each link whose target the walk has just reached: root's links
  // always count; another user's only when that user owns the target.
  syserror checkreached() {
    while (!trail_.empty() && trail_.back().leftbefore == left_.size()) {
      struct stat st;
      if (::fstat(at_, &st) != 0) return errno;
      uid_t owner = trail_.back().owner;
      if (owner != 0 && owner != st.st_uid) return untrustedlink;
      trail_.pop_back();
    }
    return 0;
  }

  int at_ = -1;
  std::vector<std::string> left_;
  std::vector<followed> trail_;
  int links_ = 0;
};

}  // namespace

std::unique_ptr<file> adoptdescriptor(int fd, bool owned) { return std::make_unique<posixfile>(fd, owned); }

int descriptorof(const file& f) {
  const auto* p = dynamic_cast<const posixfile*>(&f);
  return p != nullptr ? p->fd() : -1;
}

void posixenv::holdstandard() {
  for (;;) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return;
    }
  }
}

std::unique_ptr<file> posixenv::standard(int stream) { return std::make_unique<posixfile>(stream, false); }

syserror posixenv::opendirectory(const std::string& path, std::unique_ptr<directory>* out) {
  int fd = -1;
  if (::geteuid() == 0) {
    syserror err = rootpath().resolve(path, &fd);
    if (err != 0) return err;
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
  }
  *out = std::make_unique<posixdir>(fd);
  return 0;
}

syserror posixenv::openinput(const std::string& path, std::unique_ptr<file>* out) {
  // Without waiting: a FIFO named here must not hold the run in open().
  return blocking(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), out);
}

env::instant posixenv::now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, now.tv_nsec};
}

std::tm posixenv::localtime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::uint64_t posixenv::randombits() {
  std::uint64_t bits = 0;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  // Only very old systems lack the entropy source; the clock and the
  // process id then still keep concurrent runs apart, and exclusive
  // creation catches what they do not.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
         static_cast<std::uint64_t>(now.tv_sec);
}

bool posixenv::root() { return ::geteuid() == 0; }

login posixenv::whoami() {
  login me;
  struct passwd entry {};
  std::vector<char> buffer;
  if (!passwdentry(::getuid(), &entry, buffer)) return me;
  me.name = entry.pw_name != nullptr ? entry.pw_name : "";
  me.fullname = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  me.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  return me;
}

std::string posixenv::hostname() {
  std::vector<char> host(256);
  if (::gethostname(host.data(), host.size() - 1) != 0) return "";
  host.back() = '\0';
  return host.data();
}

void posixenv::log(bool error, const std::string& ident, const std::string& line) {
  // openlog keeps the ident's pointer; the string outlives no call, so the
  // log is opened for each line (without LOG_NDELAY it opens nothing yet).
  ::openlog(ident.c_str(), LOG_PID, LOG_MAIL);
  ::syslog(error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
  ::closelog();
}

bool posixenv::terminal(int stream) { return ::isatty(stream) == 1; }

int posixenv::columns(int stream) {
  struct winsize size {};
  if (::ioctl(stream, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kx
