// Scratch folders, whole-file reads and runs of the built kxpost, shared by
// the tests.
#ifndef KXPOST_TESTS_TESTUTIL_H_
#define KXPOST_TESTS_TESTUTIL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class scratchdir {
 public:
  scratchdir();
  ~scratchdir();
  scratchdir(const scratchdir&) = delete;
  scratchdir& operator=(const scratchdir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// An account folder with an empty OUTBOX.FLD inside a scratch directory.
struct account {
  scratchdir dir;
  std::string path = dir / "account";
  std::string outbox = path + "/OUTBOX.FLD";
  account();
  std::string file(std::string_view name) const { return outbox + "/" + std::string(name); }
  // Names in OUTBOX.FLD that start with "SZ", sorted.
  std::vector<std::string> messages() const;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);

struct runresult {
  int status = 0;  // the exit status as the program returned it: -1 for 255
  int signal = 0;  // the signal that ended it, or 0
  std::string err;
};

// Runs the built kxpost with args (argument 0 is added) and input on
// standard input from a file. inchild, when given, runs in the child just
// before exec (to drop privileges, set limits, ...).
runresult runkxpost(const std::vector<std::string>& args, std::string_view input,
                    const std::function<void()>& inchild = {});

// The path of the built kxpost.
const char* kxpostpath();

#endif  // KXPOST_TESTS_TESTUTIL_H_
