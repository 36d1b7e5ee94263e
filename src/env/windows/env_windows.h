// The seam for Windows, through the Win32 API's wide ("W") functions only:
// paths cross the seam in UTF-8 and become UTF-16 here, so that any
// account folder works whatever the ANSI code page. Win32 errors become
// errno's numbers here too (errnoof), so that the core decides on them as
// it does on POSIX systems.
#ifndef KXPOST_ENV_WINDOWS_ENV_WINDOWS_H_
#define KXPOST_ENV_WINDOWS_ENV_WINDOWS_H_

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env.h"

namespace kx {

class windowsenv : public env {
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
  bool openfilesexclude() override { return true; }
  std::vector<std::string> arguments(int argc, char** argv) override;
  bool clienttext(std::string_view text, std::string* bytes, std::string* lacking) override;
};

// One kernel object's handle, closed when it goes: the one owner of every
// handle this side opens. Holds nothing (INVALID_HANDLE_VALUE) when empty.
class ownedhandle {
 public:
  ownedhandle() = default;
  explicit ownedhandle(HANDLE h) : h_(h == nullptr ? INVALID_HANDLE_VALUE : h) {}
  ~ownedhandle() { reset(); }
  ownedhandle(ownedhandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  ownedhandle& operator=(ownedhandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ownedhandle(const ownedhandle&) = delete;
  ownedhandle& operator=(const ownedhandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Closes the handle, saying whether that worked (0) or what failed.
  syserror close();
  // Closes the handle without looking at the result.
  void reset();

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// errno's number for a Win32 error code (GetLastError()).
syserror errnoof(DWORD error);

// UTF-8 to UTF-16 and back. Windows' file names may hold unpaired
// surrogates, which UTF-8 cannot: those become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// Typed at the console, Ctrl-Z at the start of a line ends the input, as
// the C runtime's text mode has it. Of chunk, read from the console, the
// bytes that are data; *ended when a Ctrl-Z ended the input in it.
// *linestart says whether chunk starts a line, and is left saying whether
// the next one does.
std::size_t consoledata(std::string_view chunk, bool* linestart, bool* ended);

// The event a file's reads wait for, for the one other piece of the Windows
// side that needs it (interrupts waits on it): set while a read would not
// block. nullptr for a file whose reads never wait, or of another
// implementation.
HANDLE readinessof(const file& f);

}  // namespace kx

#endif  // KXPOST_ENV_WINDOWS_ENV_WINDOWS_H_
