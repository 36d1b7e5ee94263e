#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void holdstandardfds() {
  for (;;) {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return;
    }
  }
}

std::string joinpath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

outfile::~outfile() {
  if (fd_ >= 0) ::close(fd_);
}

int outfile::open(const std::string& path, int flags) { return openat(AT_FDCWD, path, path, O_WRONLY | flags); }

int outfile::openat(int dirfd, const std::string& name, const std::string& path, int flags, mode_t mode) {
  path_ = path;
  fd_ = ::openat(dirfd, name.c_str(), O_CLOEXEC | flags, mode);
  return fd_ < 0 ? errno : 0;
}

status outfile::setmode(mode_t mode) {
  return ::fchmod(fd_, mode) == 0 ? status() : fileerror("open", path_, errno);
}

void outfile::attach(int fd, const std::string& path) {
  fd_ = fd;
  path_ = path;
}

status outfile::write(std::string_view data) {
  if (data.size() <= buffersize - used_) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffersize);
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  status s = flush();
  if (!s.ok()) return s;
  if (data.size() >= buffersize) return writeall(data.data(), data.size());
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffersize);
  std::memcpy(buffer_.get(), data.data(), data.size());
  used_ = data.size();
  return {};
}

status outfile::flush() {
  status s = writeall(buffer_.get(), used_);
  used_ = 0;
  return s;
}

status outfile::sync() {
  status s = flush();
  if (!s.ok()) return s;
  return ::fsync(fd_) == 0 ? status() : fileerror("sync", path_, errno);
}

status outfile::close() {
  status s = flush();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && s.ok()) return fileerror("close", path_, errno);
  return s;
}

void outfile::discard() {
  used_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

status outfile::truncate(off_t length) {
  used_ = 0;
  return ::ftruncate(fd_, length) == 0 ? status() : fileerror("truncate", path_, errno);
}

void outfile::startwriteback() const {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

status outfile::length(off_t* n) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fileerror("stat", path_, errno);
  *n = st.st_size;
  return {};
}

status outfile::readat(off_t offset, char* data, std::size_t n, std::size_t* got) const {
  for (;;) {
    ssize_t done = ::pread(fd_, data, n, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return fileerror("read", path_, errno);
    *got = static_cast<std::size_t>(done);
    return {};
  }
}

status outfile::writeall(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd_, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return fileerror("write", path_, errno);
    if (done == 0) return fileerror("write", path_, EIO);
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return {};
}
