// A stand-in for the operating system behind the seam: one outbox folder
// kept in memory, for tests of the filing order that no real file system
// can give on demand.
//
// It records every call the core makes ("write FOLDER.BAG", "sync
// SZ4Q7W2K", "syncdir", "lock FOLDER.BAG", ...), can fail any of them, and
// knows what a power cut would leave: a file's data as of its last sync, and
// the folder's names as of the folder's last sync. A sync that fails is
// taken to have written everything all the same, the worst case for a run
// that goes on to take its record back. Before every call it notes what a
// power cut at that moment would leave, so that one run shows every point
// a cut can fall.
#ifndef KXPOST_TESTS_FAKEENV_H_
#define KXPOST_TESTS_FAKEENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "env/env.h"

namespace kx {

class fakeenv : public env {
 public:
  // A folder's files: name to bytes.
  using contents = std::map<std::string, std::string>;

  // The outbox starts with these files, durable; a path that does not end
  // in "OUTBOX.FLD" is no folder.
  explicit fakeenv(const contents& files = {});
  ~fakeenv() override;

  // Asked before each call with its name; a call it answers with an errno
  // fails with it, doing nothing.
  std::function<syserror(const std::string& call)> fail;

  const std::vector<std::string>& calls() const { return calls_; }
  // The files as they are now, and as a power cut now would leave them.
  contents live() const;
  contents durable() const;
  // What a power cut just before each call would have left, in call order.
  struct cut {
    std::string before;  // the call
    contents left;
  };
  const std::vector<cut>& cuts() const { return cuts_; }

  // Removes a file as another process would, without a call of the run's.
  void removebehind(const std::string& name);
  // Puts a new file with bytes in place of name, as kxoutbox remove's
  // rename does: whoever has the old one open keeps it, with no link left.
  void replacebehind(const std::string& name, const std::string& bytes);
  // Gives the file name a second name, as a hard link does.
  void linkbehind(const std::string& name, const std::string& link);
  // The errors stat gives for these names, in a listing too (the call is
  // not made, and not failed, for them).
  std::map<std::string, syserror> staterrors;

  // The seam.
  void holdstandard() override {}
  std::unique_ptr<file> standard(int stream) override;
  syserror opendirectory(const std::string& path, std::unique_ptr<directory>* out) override;
  syserror openinput(const std::string& path, std::unique_ptr<file>* out) override;
  instant now() override { return {1797000000, 0}; }
  std::tm localtime(std::time_t t) override;
  std::uint64_t randombits() override { return ++random_ * 0x9E3779B97F4A7C15ULL; }
  bool root() override { return false; }
  login whoami() override { return {"alice", "Alice", "/home/alice"}; }
  std::string hostname() override { return "example.org"; }
  void log(bool, const std::string&, const std::string&) override {}
  bool terminal(int) override { return false; }
  int columns(int) override { return 0; }

  struct node;  // one file's bytes: as written, and as of its last sync
  // How many names the folder has for n: its link count.
  std::uint64_t linksof(const node& n) const;

  // For the fake's own files and folder: notes the call and what a cut
  // before it would leave, then asks fail.
  syserror call(const std::string& what);
  std::map<std::string, std::shared_ptr<node>> names_;   // the folder now
  std::map<std::string, std::shared_ptr<node>> synced_;  // as of its last sync
  int heldlocks_ = 0;                                    // locks held, on any file

 private:
  std::vector<std::string> calls_;
  std::vector<cut> cuts_;
  std::uint64_t random_ = 0;
  std::uint64_t replaced_ = 0;
};

}  // namespace kx

#endif  // KXPOST_TESTS_FAKEENV_H_
