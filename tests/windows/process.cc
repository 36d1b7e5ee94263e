/*
 * Starts the built programs and manages the folders and files the Windows tests check. runprogram
 * and running both build a command line with commandline and start the program through
 * CreateProcessW with its standard input on a pipe. runprogram writes all the input and collects
 * standard output and standard error on pipes, while running leaves both outputs on the test's own
 * and takes input as the test writes it. scratchdir makes a folder per test from the process id,
 * the test name and a tag, and account builds its folders inside one.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kx {

namespace {

// Reads a pipe to its end.
std::string drain(HANDLE h) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
  return all;
}

void writeallto(HANDLE h, const std::string& input) {
  std::size_t done = 0;
  while (done < input.size()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 0x10000));
    // A failed write, for example once the child has closed its end, drops the rest of the input
    // without a report.
    if (!WriteFile(h, input.data() + done, chunk, &written, nullptr)) break;
    done += written;
  }
}

// Removes a folder and everything in it.
void removetree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  // dir ends in a backslash, so dir plus "*" lists all it holds; subfolders are emptied first
  // because RemoveDirectoryW takes only an empty folder. Every failure is ignored.
  HANDLE search = FindFirstFileW((dir + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removetree(dir + name + L"\\");
      } else {
        DeleteFileW((dir + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

std::wstring commandline(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) line += L' ';
    // An empty argument is always quoted, since unquoted it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    // Backslashes before a quote, and before the closing quote, doubled.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal unless a quote follows; before one they are doubled and one more
      // escapes it, so a\"b becomes a\\\"b and splits back into a\"b.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // Trailing backslashes are doubled so the closing quote is not escaped: "my dir\" is written
    // as "my dir\\".
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::wstring besideme(const std::wstring& name) {
  std::wstring path(32768, L'\0');
  // 32768 wide characters is the longest path Windows takes; the size returned excludes the
  // terminator.
  DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  // With no separator, find_last_of gives npos, npos + 1 wraps to 0, and only name is returned.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

ran runprogram(const std::wstring& program, const std::vector<std::wstring>& args, const std::string& input) {
  ran run;
  // Every pipe end starts inheritable because CreateProcessW is called with bInheritHandles TRUE;
  // the parent's ends are then made non-inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inread = nullptr, inwrite = nullptr, outread = nullptr, outwrite = nullptr, errread = nullptr,
         errwrite = nullptr;
  EXPECT_TRUE(CreatePipe(&inread, &inwrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&outread, &outwrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&errread, &errwrite, &inherit, 0));
  // Only the child's ends are inherited: a write end left in the child
  // would keep its standard input from ever ending.
  SetHandleInformation(inwrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outread, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errread, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inread;
  startup.hStdOutput = outwrite;
  startup.hStdError = errwrite;
  std::vector<std::wstring> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = commandline(all);
  PROCESS_INFORMATION process{};
  BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent's copies of the child's ends are closed, so the reads below end when the child's
  // copies close at its exit.
  CloseHandle(inread);
  CloseHandle(outwrite);
  CloseHandle(errwrite);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed, Windows error " << GetLastError();
    CloseHandle(inwrite);
    CloseHandle(outread);
    CloseHandle(errread);
    // ~0 minus 100 is 0xFFFFFF9B, which reads as -101 as a signed 32-bit status.
    run.status = ~DWORD{0} - 100;
    return run;
  }
  // Input is written while both outputs are read: any pipe filling up
  // would otherwise stop both processes.
  std::thread writer([inwrite, &input] {
    writeallto(inwrite, input);
    CloseHandle(inwrite);
  });
  std::thread errors([errread, &run] { run.err = drain(errread); });
  run.out = drain(outread);
  writer.join();
  errors.join();
  CloseHandle(outread);
  CloseHandle(errread);
  // The wait comes after both outputs are drained, so the exit code read next is final.
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

running::running(const std::wstring& program, const std::vector<std::wstring>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inread = nullptr;
  EXPECT_TRUE(CreatePipe(&inread, &input_, &inherit, 0));
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inread;
  // The test's own output handles are passed to the child as they are.
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::vector<std::wstring> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = commandline(all);
  // If the start fails, process_ stays zeroed, so finish returns the -101 value and the destructor
  // waits for nothing.
  EXPECT_TRUE(
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
      << "Windows error " << GetLastError();
  CloseHandle(inread);
}

running::~running() {
  // The input is closed before the wait, so a child reading to the end of its input can exit
  // instead of waiting forever.
  if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
  if (process_.hProcess != nullptr) {
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
}

bool running::write(const std::string& bytes) {
  DWORD written = 0;
  // A single WriteFile with no retry: a short write counts as a failure.
  return WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

DWORD running::finish() {
  CloseHandle(input_);
  // Marked closed so the destructor does not close it again; the process handles are still closed
  // there.
  input_ = INVALID_HANDLE_VALUE;
  DWORD status = ~DWORD{0} - 100;
  if (process_.hProcess == nullptr) return status;
  WaitForSingleObject(process_.hProcess, INFINITE);
  GetExitCodeProcess(process_.hProcess, &status);
  return status;
}

std::wstring widened(const std::string& utf8) {
  // Empty input is returned at once, since a zero length makes the conversion fail; explicit
  // lengths mean no terminator is added and embedded NULs are converted too.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string narrowed(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

std::string readwhole(const std::wstring& path, bool* found) {
  // The sharing flags let the file be read while the program under test still holds it open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (found != nullptr) *found = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content = drain(file);
  CloseHandle(file);
  return content;
}

void writewhole(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS empties an existing file; ASSERT_NE returns from this function on failure.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "Windows error " << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(CloseHandle(file));
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> names(const std::wstring& dir, const std::wstring& pattern) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((dir + pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    found.push_back(entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // FindFirstFileW gives no set order, so the names are sorted; a pattern like "*" would include
  // "." and "..".
  std::sort(found.begin(), found.end());
  return found;
}

scratchdir::scratchdir(const std::wstring& tag) {
  wchar_t temp[MAX_PATH + 1];
  EXPECT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? test->name() : "none";
  // For process 1234 and test Sends with no tag this gives the temporary folder plus
  // kxtest-1234-Sends\.
  path_ = std::wstring(temp) + L"kxtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + widened(name) + tag + L"\\";
  // Whatever an earlier run with the same process id and test name left is removed first, so
  // CreateDirectoryW can succeed.
  removetree(path_);
  EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << "Windows error " << GetLastError();
}

scratchdir::~scratchdir() { removetree(path_); }

// dir is declared before path and outbox, so it is built first and dir.path() is ready here.
account::account(const std::wstring& tag) : path(dir.path() + L"account" + tag), outbox(path + L"\\OUTBOX.FLD\\") {
  EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_TRUE(CreateDirectoryW(outbox.c_str(), nullptr));
}

}  // namespace kx
