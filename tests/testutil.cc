#include "testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

scratchdir::scratchdir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxpost-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

scratchdir::~scratchdir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

account::account() { std::filesystem::create_directories(outbox); }

std::vector<std::string> account::messages() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("SZ", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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

runresult runkxpost(const std::vector<std::string>& args, std::string_view input,
                    const std::function<void()>& inchild) {
  scratchdir io;
  std::string inpath = io / "stdin";
  std::string errpath = io / "stderr";
  writefile(inpath, input);
  ::chmod(io.path().c_str(), 0755);
  ::chmod(inpath.c_str(), 0644);

  std::vector<std::string> argv{kxpostpath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = ::open(inpath.c_str(), O_RDONLY);
    int err = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(in, 0);
    ::dup2(err, 2);
    if (inchild) inchild();
    ::execv(cargv[0], cargv.data());
    _exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  runresult r;
  if (WIFEXITED(wstatus)) r.status = static_cast<signed char>(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.err = readfile(errpath);
  return r;
}
