// Scaffolding for the Windows side of the operating-system seam, to be
// removed when kxpost.exe and its tests take its place. It uses, in a dozen
// lines each, the Win32 calls kxpost.exe will depend on, so that the
// cross compiler, the static runtime and Wine are known to get them right
// before the seam is written against them.
//
//   kxsmoke OUTFILE STATUS [ARG...]
//
// Copies standard input byte for byte into OUTFILE, which must not exist;
// writes each ARG in UTF-8 and a line feed to standard output; exits with
// STATUS, which may be negative as kxpost's statuses are. Its own failures
// are 101 (usage), 102 (OUTFILE exists), 103 (OUTFILE not created), 104
// (reading standard input), 105 (writing).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr int usage = 101;
constexpr int exists = 102;
constexpr int notcreated = 103;
constexpr int readfailed = 104;
constexpr int writefailed = 105;

bool writeall(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

int fail(int status, const char* what) {
  std::string line = "kxsmoke: ";
  line += what;
  line += " (Windows error " + std::to_string(GetLastError()) + ")\r\n";
  writeall(GetStdHandle(STD_ERROR_HANDLE), line.data(), line.size());
  return status;
}

// Arguments are UTF-16 from the wide command line: narrow ones would have
// lost every character outside the ANSI code page before main saw them.
std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    return fail(usage, "usage: kxsmoke OUTFILE STATUS [ARG...]");
  }
  wchar_t* end = nullptr;
  long status = std::wcstol(argv[2], &end, 10);
  if (end == argv[2] || *end != L'\0') {
    return fail(usage, "STATUS is not a number");
  }

  HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return fail(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? exists : notcreated,
                "cannot create OUTFILE");
  }
  // ReadFile on the handle, not the C runtime's stdin: that one is in text
  // mode, which turns CR LF into LF and takes 0x1A for the end of the input.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      // The writer closing a pipe is its end, not a failure.
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        break;
      }
      CloseHandle(out);
      return fail(readfailed, "cannot read standard input");
    }
    if (got == 0) {
      break;
    }
    if (!writeall(out, buffer, got)) {
      CloseHandle(out);
      return fail(writefailed, "cannot write OUTFILE");
    }
  }
  bool flushed = FlushFileBuffers(out);
  if (!CloseHandle(out) || !flushed) {
    return fail(writefailed, "cannot flush OUTFILE");
  }

  HANDLE stdoutput = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 3; i < argc; ++i) {
    std::string line = utf8(argv[i]) + "\n";
    if (!writeall(stdoutput, line.data(), line.size())) {
      return fail(writefailed, "cannot write standard output");
    }
  }
  return static_cast<int>(status);
}
