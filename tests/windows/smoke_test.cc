// Scaffolding for the Windows side of the operating-system seam: runs
// kxsmoke.exe (beside this program) from a Windows process, as the Windows
// tests of kxpost.exe will run kxpost.exe, and checks what a Windows
// program needs to get right that a POSIX one gets for free: a wide command
// line, binary standard input, negative exit statuses, wide file names.
// Replace with the seam's tests when they land; the process helpers here
// are meant to move there.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// A command line that CommandLineToArgvW and the C runtime's wmain split
// back into exactly ARGS: quoted where needed, with the backslashes before
// a quote, and those before the closing quote, doubled.
std::wstring commandline(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) {
    if (!line.empty()) {
      line += L' ';
    }
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::wstring exedir() {
  std::wstring path(32768, L'\0');
  DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

struct Ran {
  DWORD status = 0;
  std::string out;
};

// Runs kxsmoke.exe with ARGS, INPUT on a pipe as its standard input, and
// its standard output collected; its standard error is this program's.
Ran smoke(const std::vector<std::wstring>& args, const std::string& input) {
  Ran run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inread = nullptr, inwrite = nullptr, outread = nullptr, outwrite = nullptr;
  EXPECT_TRUE(CreatePipe(&inread, &inwrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&outread, &outwrite, &inherit, 0));
  // Only the child's ends are inherited: a write end left in the child
  // would keep its standard input from ever ending.
  SetHandleInformation(inwrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outread, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inread;
  startup.hStdOutput = outwrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring program = exedir() + L"kxsmoke.exe";
  std::vector<std::wstring> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = commandline(all);
  PROCESS_INFORMATION process{};
  BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(inread);
  CloseHandle(outwrite);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed, Windows error " << GetLastError();
    CloseHandle(inwrite);
    CloseHandle(outread);
    run.status = ~DWORD{0};
    return run;
  }
  // The input is written while the output is read: either pipe filling up
  // would otherwise stop both processes.
  std::thread writer([inwrite, &input] {
    size_t done = 0;
    while (done < input.size()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 0x10000));
      if (!WriteFile(inwrite, input.data() + done, chunk, &written, nullptr)) {
        break;
      }
      done += written;
    }
    CloseHandle(inwrite);
  });
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(outread, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.out.append(buffer, got);
  }
  writer.join();
  CloseHandle(outread);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

std::string readfile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << "Windows error " << GetLastError();
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

// Each test works in a new folder whose name the ANSI code page cannot
// spell, under the Wine prefix's (or Windows') temporary folder.
class Smoke : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test->name();
    dir_ = std::wstring(temp) + L"kxsmoke-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(name.begin(), name.end()) + L"-\u65e5\u672c\\";
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << "Windows error " << GetLastError();
  }

  void TearDown() override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((dir_ + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(dir_.c_str());
  }

  std::wstring dir_;
};

TEST_F(Smoke, ArgumentsArriveAsWideCharacters) {
  // Characters inside and outside code page 1252, and what needs quoting.
  std::vector<std::wstring> args{L"Z\u00fcrich", L"\u65e5\u672c\u8a9e", L"two words", L"",
                                 L"say \"hi\"",  L"C:\\dir\\",          L"tab\there"};
  std::vector<std::wstring> all{dir_ + L"out", L"0"};
  all.insert(all.end(), args.begin(), args.end());
  Ran run = smoke(all, "");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.out,
            "Z\xc3\xbcrich\n"
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
            "two words\n"
            "\n"
            "say \"hi\"\n"
            "C:\\dir\\\n"
            "tab\there\n");
}

TEST_F(Smoke, StandardInputKeepsEveryByte) {
  // 0x1A would end a text-mode read, CR LF would become LF; every byte value
  // appears, and the whole is larger than a pipe's buffer.
  std::string input = "\x1a at the start\r\nCR LF\r\n\x1a\r\nlone CR\r and LF\n\r";
  for (int byte = 0; byte < 256; ++byte) {
    input += static_cast<char>(byte);
  }
  while (input.size() < 300000) {
    input += "line\r\n\x1a";
  }
  input += "\r";
  Ran run = smoke({dir_ + L"out", L"0"}, input);
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(readfile(dir_ + L"out"), input);
}

TEST_F(Smoke, EmptyInputMakesAnEmptyFile) {
  Ran run = smoke({dir_ + L"out", L"0"}, "");
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(GetFileAttributesW((dir_ + L"out").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(readfile(dir_ + L"out"), "");
}

TEST_F(Smoke, ExitStatusesKeepTheirSign) {
  // kxpost's failures are -1 to -6; a caller sees them as 32-bit values.
  for (int status = -6; status <= 1; ++status) {
    std::wstring out = dir_ + L"out" + std::to_wstring(status + 6);
    Ran run = smoke({out, std::to_wstring(status)}, "x");
    EXPECT_EQ(run.status, static_cast<DWORD>(status)) << "status " << status;
  }
}

TEST_F(Smoke, CreateNewRefusesAnExistingName) {
  ASSERT_EQ(smoke({dir_ + L"out", L"0"}, "first").status, 0u);
  Ran again = smoke({dir_ + L"out", L"0"}, "second");
  EXPECT_EQ(again.status, 102u);
  EXPECT_EQ(readfile(dir_ + L"out"), "first");
}

TEST_F(Smoke, FileNamesKeepCharactersOutsideTheCodePage) {
  std::wstring name = L"\u65e5\u672c-\u00e9-\u0416.txt";
  ASSERT_EQ(smoke({dir_ + name, L"0"}, "body").status, 0u);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir_ + L"*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), name);
  EXPECT_FALSE(FindNextFileW(search, &found)) << "a second file was made";
  FindClose(search);
  EXPECT_EQ(readfile(dir_ + name), "body");
}

}  // namespace
