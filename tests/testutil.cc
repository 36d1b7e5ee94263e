#include "testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "env/posix/env_posix.h"

namespace kx {

scratchdir::scratchdir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxpost-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

namespace {

// Without root, a folder the test left read-only (or unreadable) keeps its
// entries: each folder is made the owner's to empty before anything goes.
void openforremoval(const std::string& root) {
  namespace fs = std::filesystem;
  ::chmod(root.c_str(), 0700);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // The iterator enters a folder after it has been visited, so the change
  // comes in time.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->symlink_status().type() == fs::file_type::directory) ::chmod(it->path().c_str(), 0700);
  }
}

}  // namespace

scratchdir::~scratchdir() {
  openforremoval(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

account::account() { std::filesystem::create_directories(outbox); }

std::vector<std::string> account::messages() const { return messagesin(outbox); }

std::vector<std::string> messagesin(const std::string& outbox) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("SZ", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> recordfields(const std::string& record) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\xDE', start)) != std::string::npos; start = end + 1) {
    out.push_back(record.substr(start, end - start));
  }
  out.push_back(record.substr(start));
  return out;
}

std::vector<std::string> recordsof(const std::string& bag) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = bag.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(bag.substr(start, end - start));
  }
  return out;
}

std::string de(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '|', '\xDE');
  return out;
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeconfig(const std::string& path, std::string_view text) {
  writefile(path, text);
  if (::chmod(path.c_str(), 0644) != 0) throw std::runtime_error("cannot chmod " + path);
}

void writefile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

const char* kxpostpath() { return KXPOST_BINARY; }

namespace {

// argv as execv takes it, pointing into the strings of argv.
std::vector<char*> execargs(std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  return cargv;
}

// program, then args.
std::vector<std::string> withprogram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// In a child before exec: one line on its standard error, which the test
// reads back, so that a test fails with a reason, not with a bare 126 or 127.
[[noreturn]] void childfails(const std::string& what, int err, int status) {
  std::string line = what + ": " + std::strerror(err) + "\n";
  (void)!::write(2, line.data(), line.size());
  _exit(status);
}

[[noreturn]] void execorsay(std::vector<char*>& cargv) {
  ::execv(cargv[0], cargv.data());
  int err = errno;
  childfails(std::string("cannot run ") + cargv[0], err, 127);
}

// Standard output and error to files in io, in the child.
void redirectoutput(const scratchdir& io) {
  int out = ::open((io / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = ::open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ::dup2(out, 1);
  ::dup2(err, 2);
}

runresult resultof(int wstatus, const scratchdir& io) {
  runresult r;
  if (WIFEXITED(wstatus)) r.status = static_cast<signed char>(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = readfile(io / "stdout");
  r.err = readfile(io / "stderr");
  return r;
}

}  // namespace

runresult runprogram(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                     const std::function<void()>& inchild) {
  scratchdir io;
  std::string inpath = io / "stdin";
  writefile(inpath, input);
  ::chmod(io.path().c_str(), 0755);
  ::chmod(inpath.c_str(), 0644);

  std::vector<std::string> argv = withprogram(program, args);
  std::vector<char*> cargv = execargs(argv);

  pid_t pid = fork();
  if (pid == 0) {
    int in = ::open(inpath.c_str(), O_RDONLY);
    ::dup2(in, 0);
    redirectoutput(io);
    if (inchild) inchild();
    execorsay(cargv);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return resultof(wstatus, io);
}

namespace {

// A descriptor the test opened, closed when it goes.
class owneddescriptor {
 public:
  explicit owneddescriptor(int fd) : fd_(fd) {}
  ~owneddescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  owneddescriptor(const owneddescriptor&) = delete;
  owneddescriptor& operator=(const owneddescriptor&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

// The terminal is read while the run writes: a pseudo-terminal holds a few
// KiB, and a run that fills it waits until they are read.
runresult runonterminal(const std::string& program, const std::vector<std::string>& args, unsigned short columns,
                        const std::function<void()>& inchild) {
  scratchdir io;
  ::chmod(io.path().c_str(), 0755);
  std::vector<std::string> argv = withprogram(program, args);
  std::vector<char*> cargv = execargs(argv);

  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int masterfd = -1;
  int slavefd = -1;
  if (::openpty(&masterfd, &slavefd, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty failed");
  owneddescriptor master(masterfd);
  owneddescriptor slave(slavefd);

  pid_t pid = fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    redirectoutput(io);
    ::dup2(slave.get(), 1);
    ::close(master.get());
    ::close(slave.get());
    if (inchild) inchild();
    execorsay(cargv);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  slave.close();
  std::string shown;
  char block[4096];
  for (;;) {
    ssize_t n = ::read(master.get(), block, sizeof block);
    if (n > 0) shown.append(block, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;  // EIO once the run has closed its side
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  runresult r = resultof(wstatus, io);
  r.out = shown;
  return r;
}

runresult runkxpost(const std::vector<std::string>& args, std::string_view input,
                    const std::function<void()>& inchild) {
  return runprogram(kxpostpath(), args, input, inchild);
}

spawned::spawned(const std::vector<std::string>& args, const std::function<void()>& inchild)
    : spawned(kxpostpath(), args, inchild) {}

spawned::spawned(const std::string& program, const std::vector<std::string>& args,
                 const std::function<void()>& inchild) {
  ::chmod(io_.path().c_str(), 0755);
  std::vector<std::string> argv = withprogram(program, args);
  std::vector<char*> cargv = execargs(argv);

  // Close-on-exec, so that runs spawned later do not hold this one's input
  // open after the test closes it.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    ::dup2(fds[0], 0);
    redirectoutput(io_);
    if (inchild) inchild();
    execorsay(cargv);
  }
  ::close(fds[0]);
  input_ = fds[1];
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

spawned::~spawned() {
  closeinput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool spawned::write(std::string_view bytes) {
  // A run that has already ended must fail the test, not kill it with
  // SIGPIPE: the signal is held back and taken off again if it came.
  sigset_t pipe;
  sigset_t before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t done = ::write(input_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) ok = false;
    else bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  const timespec now{0, 0};
  if (!ok) sigtimedwait(&pipe, nullptr, &now);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

void spawned::closeinput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

runresult spawned::wait(int timeoutseconds) {
  int wstatus = 0;
  bool ended = waitfor([&] { return ::waitpid(pid_, &wstatus, WNOHANG) == pid_; }, timeoutseconds);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &wstatus, 0);
  }
  pid_ = -1;
  return resultof(wstatus, io_);
}

bool waitfor(const std::function<bool()>& ready, int timeoutseconds) {
  const timespec pause{0, 10 * 1000 * 1000};
  for (long i = 0; i < timeoutseconds * 100L; ++i) {
    if (ready()) return true;
    ::nanosleep(&pause, nullptr);
  }
  return ready();
}

namespace {

// nobody and nogroup on Debian; the ids need no entry in /etc/passwd.
constexpr uid_t nobodyuid = 65534;
constexpr gid_t nobodygid = 65534;

// In a child of root: no supplementary groups (root's would open files of
// group root), then the group, then the user, the order that still has the
// right to each step. The step that fails is named, with errno set.
const char* becomenobody() {
  if (::setgroups(0, nullptr) != 0) return "setgroups";
  if (::setgid(nobodygid) != 0) return "setgid";
  if (::setuid(nobodyuid) != 0) return "setuid";
  return nullptr;
}

// Whether uid 65534 can change to and run path: tried in a child, as the
// runs will do it. Empty when it can; else what stopped it.
std::string whynotrunnable(const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = fork();
  if (pid < 0) {
    std::string why = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return why;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string why;
    if (const char* step = becomenobody(); step != nullptr) {
      int err = errno;
      why = std::string("as root, cannot become uid 65534 (") + step + "): " + std::strerror(err);
    } else if (::access(path.c_str(), X_OK) != 0) {
      int err = errno;
      why =
          "uid 65534 cannot run " + path + ": " + std::strerror(err) + "; set TMPDIR to a folder every user can enter";
    }
    (void)!::write(fds[1], why.data(), why.size());
    _exit(why.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    why.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (why.empty() && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) why = "the check as uid 65534 failed";
  return why;
}

}  // namespace

unprivileged::unprivileged(const std::string& program)
    : program_(program), changes_(::geteuid() == 0), uid_(::geteuid()), gid_(::getegid()) {
  if (!changes_) return;
  uid_ = nobodyuid;
  gid_ = nobodygid;
  copydir_.emplace();
  ::chmod(copydir_->path().c_str(), 0755);
  program_ = *copydir_ / std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, program_);
  ::chmod(program_.c_str(), 0755);
  why_ = whynotrunnable(program_);
}

std::function<void()> unprivileged::inchild(const std::function<void()>& also) const {
  return [changes = changes_, also] {
    if (changes) {
      if (const char* step = becomenobody(); step != nullptr) {
        int err = errno;
        childfails(std::string("cannot become uid 65534: ") + step, err, 126);
      }
    }
    if (also) also();
  };
}

runresult unprivileged::run(const std::vector<std::string>& args, std::string_view input,
                            const std::function<void()>& also) const {
  return runprogram(program_, args, input, inchild(also));
}

heldlock::heldlock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  locked_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
}

heldlock::~heldlock() {
  if (fd_ >= 0) ::close(fd_);
}

void heldlock::release() {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd_, F_SETLK, &lock);
}

bool closedmessage(pid_t pid) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkec;
    std::string target = std::filesystem::read_symlink(fd.path(), linkec).string();
    if (target.find("/SZ") != std::string::npos) return false;
  }
  return !ec;
}

bool waitsinpoll(pid_t pid) {
  return readfile("/proc/" + std::to_string(pid) + "/wchan").find("poll") != std::string::npos;
}

std::function<void()> withfaults(const std::string& rules, const std::string& logpath) {
  return [rules, logpath] {
    ::setenv("LD_PRELOAD", KXPOST_FAULTSHIM, 1);
    ::setenv("KXPOST_FAULTS", rules.c_str(), 1);
    ::setenv("KXPOST_FAULTLOG", logpath.c_str(), 1);
    // Under AddressSanitizer the preloaded library comes before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  };
}

env& testenv() {
  static posixenv system;
  return system;
}

int openout(outfile& out, const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
  if (fd < 0) return errno;
  out.attach(adoptdescriptor(fd, true), path);
  return 0;
}

std::unique_ptr<file> borrowed(int fd) { return adoptdescriptor(fd, false); }

msginfo numbered(int i) {
  msginfo info;
  info.fromname = "A";
  info.fromaddr = "a@x";
  info.toaddr = "b@x";
  info.subject = "message " + std::to_string(i);
  return info;
}

}  // namespace kx
