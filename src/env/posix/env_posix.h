// The seam for Linux and other POSIX systems. Calls that only Linux has
// (sync_file_range, signalfd) are used where CMake found them
// (KXPOST_HAVE_*), with portable ways beside them; KXPOST_PORTABLE builds
// take the portable ways on Linux too, so that they are tested.
#ifndef KXPOST_ENV_POSIX_ENV_POSIX_H_
#define KXPOST_ENV_POSIX_ENV_POSIX_H_

#include <memory>
#include <string>

#include "env/env.h"

namespace kx {

class posixenv : public env {
 public:
  void holdstandard() override;
  std::unique_ptr<file> standard(int stream) override;
  syserror opendirectory(const std::string& path, std::unique_ptr<directory>* out) override;
  syserror openinput(const std::string& path, std::unique_ptr<file>* out) override;
  instant now() override;
  std::tm localtime(std::time_t t) override;
  std::uint64_t randombits() override;
  bool root() override;
  login whoami() override;
  std::string hostname() override;
  void log(bool error, const std::string& ident, const std::string& line) override;
  bool terminal(int stream) override;
  int columns(int stream) override;
};

// A descriptor opened elsewhere, as a file of the seam: for tests and
// benchmarks that make their inputs themselves. owned: whether closing the
// file closes the descriptor.
std::unique_ptr<file> adoptdescriptor(int fd, bool owned);

// The descriptor behind a file this seam opened, for the one other piece of
// the POSIX side that needs it (interrupts waits on it); -1 for a file of
// another implementation.
int descriptorof(const file& f);

}  // namespace kx

#endif  // KXPOST_ENV_POSIX_ENV_POSIX_H_
