// Scratch folders, whole-file reads and runs of the built programs, shared
// by the tests.
#ifndef KXPOST_TESTS_TESTUTIL_H_
#define KXPOST_TESTS_TESTUTIL_H_

#include <sys/types.h>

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
  std::vector<std::string> messages() const;
};

// Names in an outbox that start with "SZ", sorted.
std::vector<std::string> messagesin(const std::string& outbox);

// The fields of an index record, split at 0xDE; what follows the last
// terminator (the record's CR LF) is the last element.
std::vector<std::string> recordfields(const std::string& record);

// text with each '|' turned into 0xDE, the index's field terminator, so that
// records in tests read as they are documented.
std::string de(std::string_view text);

std::string readfile(const std::string& path);
void writefile(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);

struct runresult {
  int status = 0;  // the exit status as the program returned it: -1 for 255
  int signal = 0;  // the signal that ended it, or 0
  std::string err;
};

// Runs the program at path with args (argument 0, the path, is added) and
// input on standard input from a file. inchild, when given, runs in the
// child just before exec (to drop privileges, set limits or the
// environment, ...).
runresult runprogram(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                     const std::function<void()>& inchild = {});

// runprogram for the built kxpost.
runresult runkxpost(const std::vector<std::string>& args, std::string_view input,
                    const std::function<void()>& inchild = {});

// The path of the built kxpost.
const char* kxpostpath();

// A run of kxpost (or of the program at path) that goes on while the test
// acts on it: its standard input is a pipe the test writes to, its standard
// error goes to a file. A run still going when the object goes is killed
// and reaped, so no test leaves one behind.
class spawned {
 public:
  explicit spawned(const std::vector<std::string>& args, const std::function<void()>& inchild = {})
      : spawned(kxpostpath(), args, inchild) {}
  spawned(const std::string& path, const std::vector<std::string>& args, const std::function<void()>& inchild = {});
  ~spawned();
  spawned(const spawned&) = delete;
  spawned& operator=(const spawned&) = delete;

  pid_t pid() const { return pid_; }
  // Writes all of bytes to the run's standard input; false when it cannot
  // (the run has gone).
  bool write(std::string_view bytes);
  // Ends the run's standard input.
  void closeinput();
  // Waits for the run to end; after timeoutseconds it is killed with SIGKILL
  // (and the result shows that signal).
  runresult wait(int timeoutseconds);

 private:
  scratchdir io_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Polls until ready() or timeoutseconds have passed; returns ready().
bool waitfor(const std::function<bool()>& ready, int timeoutseconds);

#endif  // KXPOST_TESTS_TESTUTIL_H_
