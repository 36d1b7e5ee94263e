// A preloaded library that makes chosen system calls fail on chosen files,
// for the failures a real file system seldom gives on demand (an fsync that
// fails, then a truncate that fails too). Test code only.
//
//   KXPOST_FAULTS="fsync:FOLDER.BAG:EIO:1,ftruncate:FOLDER.BAG:EIO"
//
// fails the first fsync of any file named FOLDER.BAG with EIO, and every
// ftruncate of it. A rule is call:name:errno[:times[:after]]; calls are
// read, write, fsync, ftruncate, unlinkat, open (open and openat, by any
// entry point, fortified ones included) and stat (fstatat, by name). With after, that many of the calls
// go through first, for a failure part-way through a file:
// "read:mbox:EIO:1:2" fails the third read of it. The standard streams of a
// test's run are files named stdin, stdout and stderr. In
// place of the errno a rule may name a signal (SIGTERM, SIGINT, SIGHUP, SIGSTOP):
// the run then sends it to itself at that call, and the call goes on, for
// a signal that arrives at a chosen moment. In place of the errno a read
// rule may say TRUNCATE: the file is then cut at the offset the read starts
// from, and the read goes on (and finds the end there), as when someone
// truncates an input while it is read. KXPOST_FAULTLOG names a file that gets one line,
// "call name", for every such call on a file a rule names, failed or not.
// A name ending in * names every file that begins with what comes before.
// Both truncate entry points are replaced by name, so the build's 64-bit
// offset redirection must not rename them here.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct rule {
  std::string call;
  std::string name;
  int err = 0;
  int signal = 0;    // sent instead of failing, when not 0
  bool cut = false;  // TRUNCATE: cut the file instead of failing
  long times = -1;   // -1: always
  long after = 0;    // calls that go through before the rule applies
};

int signalnamed(std::string_view name) {
  if (name == "SIGTERM") return SIGTERM;
  if (name == "SIGINT") return SIGINT;
  if (name == "SIGHUP") return SIGHUP;
  if (name == "SIGSTOP") return SIGSTOP;  // the run stops there until the test lets it go on
  return 0;
}

int errnonamed(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EDQUOT") return EDQUOT;
  if (name == "EROFS") return EROFS;
  if (name == "ENOENT") return ENOENT;
  return EIO;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + 1) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

std::vector<rule>& rules() {
  static std::vector<rule> all = [] {
    std::vector<rule> parsed;
    const char* wanted = std::getenv("KXPOST_FAULTS");
    if (wanted == nullptr) return parsed;
    for (const std::string& item : split(wanted, ',')) {
      std::vector<std::string> f = split(item, ':');
      if (f.size() < 3) continue;
      rule r{f[0], f[1], errnonamed(f[2]), signalnamed(f[2]), f[2] == "TRUNCATE"};
      if (f.size() > 3) r.times = std::atol(f[3].c_str());
      if (f.size() > 4) r.after = std::atol(f[4].c_str());
      parsed.push_back(r);
    }
    return parsed;
  }();
  return all;
}

std::string basename(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameoffd(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? basename(std::string(target, static_cast<std::size_t>(n))) : std::string();
}

template <typename fn>
fn next(const char* symbol) {
  return reinterpret_cast<fn>(dlsym(RTLD_NEXT, symbol));
}

void logcall(const char* call, const std::string& name) {
  const char* path = std::getenv("KXPOST_FAULTLOG");
  if (path == nullptr) return;
  static auto realwrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = std::string(call) + " " + name + "\n";
  (void)realwrite(fd, line.data(), line.size());
  ::close(fd);
}

bool names(const rule& r, const std::string& name) {
  if (!r.name.empty() && r.name.back() == '*') return name.rfind(r.name.substr(0, r.name.size() - 1), 0) == 0;
  return r.name == name;
}

// What injected() returns for a TRUNCATE rule; no errno is negative.
constexpr int cuthere = -1;

// 0 when the call goes on as usual, cuthere when the file is to be cut
// first, else the errno it fails with.
int injected(const char* call, const std::string& name) {
  int err = 0;
  bool named = false;
  for (rule& r : rules()) {
    if (!names(r, name)) continue;
    named = true;
    if (r.call != call || err != 0 || r.times == 0) continue;
    if (r.after > 0) {
      --r.after;
      continue;
    }
    if (r.times > 0) --r.times;
    if (r.signal != 0) {
      ::kill(::getpid(), r.signal);
      continue;
    }
    err = r.cut ? cuthere : r.err;
  }
  if (named) logcall(call, name);
  return err;
}

// Whether any rule is for call: stat is made on every name a listing
// holds, and is logged only where a test asked for it.
bool wanted(const char* call) {
  for (const rule& r : rules()) {
    if (r.call == call) return true;
  }
  return false;
}

int fail(int err) {
  errno = err;
  return -1;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t n) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  int err = rules().empty() ? 0 : injected("read", nameoffd(fd));
  if (err == cuthere) {
    // By its name: the run's descriptor is open for reading only.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::truncate(path, at) != 0) return fail(EIO);
  } else if (err != 0) {
    return fail(err);
  }
  return real(fd, data, n);
}

ssize_t write(int fd, const void* data, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (int err = rules().empty() ? 0 : injected("write", nameoffd(fd)); err != 0) return fail(err);
  return real(fd, data, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (int err = injected("fsync", nameoffd(fd)); err != 0) return fail(err);
  return real(fd);
}

int ftruncate(int fd, off_t length) {
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  if (int err = injected("ftruncate", nameoffd(fd)); err != 0) return fail(err);
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static auto real = next<int (*)(int, off64_t)>("ftruncate64");
  if (int err = injected("ftruncate", nameoffd(fd)); err != 0) return fail(err);
  return real(fd, length);
}

// What open and openat do before the real call: 0, or the errno to fail with.
int openfault(const char* path) { return rules().empty() ? 0 : injected("open", basename(path)); }

// The mode argument exists only when the call may create a file.
#define KXPOST_TAKEMODE(mode, flags)                                \
  if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list more;                                                   \
    va_start(more, flags);                                          \
    (mode) = static_cast<mode_t>(va_arg(more, unsigned));           \
    va_end(more);                                                   \
  }

int open(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  KXPOST_TAKEMODE(mode, flags)
  if (int err = openfault(path); err != 0) return fail(err);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  KXPOST_TAKEMODE(mode, flags)
  if (int err = openfault(path); err != 0) return fail(err);
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  KXPOST_TAKEMODE(mode, flags)
  if (int err = openfault(path); err != 0) return fail(err);
  return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  mode_t mode = 0;
  KXPOST_TAKEMODE(mode, flags)
  if (int err = openfault(path); err != 0) return fail(err);
  return real(dirfd, path, flags, mode);
}

// What _FORTIFY_SOURCE builds call for an open without a mode.
int __open_2(const char* path, int flags) {
  static auto real = next<int (*)(const char*, int)>("__open_2");
  if (int err = openfault(path); err != 0) return fail(err);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  static auto real = next<int (*)(const char*, int)>("__open64_2");
  if (int err = openfault(path); err != 0) return fail(err);
  return real(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  static auto real = next<int (*)(int, const char*, int)>("__openat_2");
  if (int err = openfault(path); err != 0) return fail(err);
  return real(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  static auto real = next<int (*)(int, const char*, int)>("__openat64_2");
  if (int err = openfault(path); err != 0) return fail(err);
  return real(dirfd, path, flags);
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  if (int err = injected("unlinkat", basename(path)); err != 0) return fail(err);
  return real(dirfd, path, flags);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (int err = wanted("stat") ? injected("stat", basename(path)) : 0; err != 0) return fail(err);
  return real(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  static auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  if (int err = wanted("stat") ? injected("stat", basename(path)) : 0; err != 0) return fail(err);
  return real(dirfd, path, st, flags);
}

// A 32-bit program built with 64-bit times calls this one (glibc 2.34 on);
// its buffer's type is the C library's own, and only passed on.
int __fstatat64_time64(int dirfd, const char* path, void* st, int flags) {
  static auto real = next<int (*)(int, const char*, void*, int)>("__fstatat64_time64");
  if (int err = wanted("stat") ? injected("stat", basename(path)) : 0; err != 0) return fail(err);
  return real(dirfd, path, st, flags);
}

}  // extern "C"
