// durable: the floor under a kxpost run. It takes exactly the steps that
// make a filing durable, in kxpost's order, and nothing else: no header,
// no line-break translation, no signal handling, no FOLDER.INI.
//
//   durable ACCOUNT-FOLDER < message
//
// 1. creates ACCOUNT-FOLDER/OUTBOX.FLD/SZxxxxxx exclusively, copies standard
//    input into it, syncs it and closes it;
// 2. opens the outbox directory and syncs it;
// 3. opens OUTBOX.FLD/FOLDER.BAG for appending, locks it, appends one line,
//    syncs it and closes it.
// bench/compare.sh times kxpost against it on a short message: the
// difference is what kxpost's own work costs on top of the disk's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "durable: cant %s [%s]: %s\n", what, path.c_str(), std::strerror(errno));
  return 1;
}

bool writeall(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// A fresh name each run, from the clock, which needs no system call.
std::string freshname() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[16];
  std::snprintf(name, sizeof name, "SZ%06lX", static_cast<unsigned long>(now.tv_nsec ^ now.tv_sec) & 0xFFFFFFUL);
  return name;
}

int createmessage(const std::string& outbox, std::string* path) {
  for (;;) {
    *path = outbox + "/" + freshname();
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

bool copyinput(int fd) {
  char block[64 * 1024];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!writeall(fd, block, static_cast<std::size_t>(n))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: durable ACCOUNT-FOLDER < message\n");
    return 2;
  }
  std::string outbox = std::string(argv[1]) + "/OUTBOX.FLD";
  std::string path;
  int fd = createmessage(outbox, &path);
  if (fd < 0) return fail("create", path);
  if (!copyinput(fd) || ::fsync(fd) != 0 || ::close(fd) != 0) return fail("write", path);

  int dir = ::open(outbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) return fail("sync", outbox);

  std::string bag = outbox + "/FOLDER.BAG";
  int bagfd = ::open(bag.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (bagfd < 0) return fail("open", bag);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(bagfd, F_SETLKW, &lock) != 0) return fail("lock", bag);
  std::string record = path.substr(outbox.size() + 1) + "\r\n";
  if (!writeall(bagfd, record.data(), record.size()) || ::fsync(bagfd) != 0 || ::close(bagfd) != 0) {
    return fail("write", bag);
  }
  return 0;
}
