// What the Windows tests share: running the built programs as a Windows
// process runs them (a wide command line, standard input on a pipe, the
// exit status as a 32-bit value), and scratch folders with real files.
#ifndef KXPOST_TESTS_WINDOWS_PROCESS_H_
#define KXPOST_TESTS_WINDOWS_PROCESS_H_

#include <windows.h>

#include <string>
#include <vector>

namespace kx {

// How a run ended: its exit status as Windows gives it (-4 is 0xFFFFFFFC),
// and what it wrote to standard output and standard error.
struct ran {
  DWORD status = 0;
  std::string out;
  std::string err;
};

// A program of this build, beside the test program: "kxpost.exe".
std::wstring besideme(const std::wstring& name);

// Runs program with args, input on a pipe as its standard input, its
// standard output and error collected.
ran runprogram(const std::wstring& program, const std::vector<std::wstring>& args, const std::string& input);

// A program started with its standard input on a pipe the test writes
// as it goes; standard output and error go to the test's own.
class running {
 public:
  running(const std::wstring& program, const std::vector<std::wstring>& args);
  ~running();
  running(const running&) = delete;
  running& operator=(const running&) = delete;

  bool write(const std::string& bytes);
  // Ends the input and waits for the program; its exit status.
  DWORD finish();

 private:
  HANDLE input_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
};

// A command line that the C runtime and CommandLineToArgvW split back into
// exactly args.
std::wstring commandline(const std::vector<std::wstring>& args);

std::wstring widened(const std::string& utf8);
std::string narrowed(const std::wstring& wide);

// Whole files, by wide path; a missing file reads as "" with *found false.
std::string readwhole(const std::wstring& path, bool* found = nullptr);
void writewhole(const std::wstring& path, const std::string& bytes);
bool exists(const std::wstring& path);
// The names in a folder that match pattern ("SZ*"), sorted.
std::vector<std::wstring> names(const std::wstring& dir, const std::wstring& pattern);

// A new folder for one test under the temporary folder, removed with what
// it holds when the test ends. tag goes into its name, so that a name the
// code page cannot spell can be asked for.
class scratchdir {
 public:
  explicit scratchdir(const std::wstring& tag = L"");
  ~scratchdir();
  scratchdir(const scratchdir&) = delete;
  scratchdir& operator=(const scratchdir&) = delete;

  // Ends in a backslash.
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// An account folder with an empty OUTBOX.FLD in a scratch folder.
struct account {
  explicit account(const std::wstring& tag = L"");
  scratchdir dir;
  std::wstring path;    // the account folder, without a final separator
  std::wstring outbox;  // OUTBOX.FLD, with a final backslash
  std::wstring file(const std::wstring& name) const { return outbox + name; }
  std::vector<std::wstring> messages() const { return names(outbox, L"SZ*"); }
};

}  // namespace kx

#endif  // KXPOST_TESTS_WINDOWS_PROCESS_H_
