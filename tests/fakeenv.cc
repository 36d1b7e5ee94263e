/*
 * Stands in for the operating system: files are shared nodes, each holding the bytes as written
 * and as of its last sync, and the folder is a map from names to nodes, with a second map kept as
 * of the folder's last sync. Every operation of fakefile and fakedir first goes through
 * fakeenv::call, which notes the call and the state a power cut before it would leave, then asks
 * fail whether to fail. A failed call returns before it changes anything, except the two syncs,
 * which record their snapshot even when they fail. Locks live on the node, and heldlocks_ counts
 * them across all files.
 */
#include "fakeenv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx {

// Shared by every name and open file that reaches it, so a file opened before removebehind or
// replacebehind keeps the old node; index is what stat reports as the file's id.
struct fakeenv::node {
  std::string data;
  std::string synced;
  std::uint64_t index = 0;
  bool locked = false;
};

namespace {

// A file of the fake folder, through which the run reaches one node.
class fakefile : public file {
 public:
  // With append set, every write goes to the end whatever the offset.
  fakefile(fakeenv& fs, std::shared_ptr<fakeenv::node> n, std::string name, bool append)
      : fs_(fs), node_(std::move(n)), name_(std::move(name)), append_(append) {}
  // Closing a file lets go of its lock, as it does fcntl's.
  ~fakefile() override { droplock(); }
  fakefile(const fakefile&) = delete;
  fakefile& operator=(const fakefile&) = delete;

  // A write past the end fills the gap with NUL bytes: data "abc", offset 5, two bytes make seven
  // bytes with two NULs at 3 and 4.
  syserror write(const char* data, std::size_t n) override {
    if (syserror err = fs_.call("write " + name_); err != 0) return err;
    std::string& bytes = node_->data;
    std::size_t at = append_ ? bytes.size() : offset_;
    if (bytes.size() < at + n) bytes.resize(at + n);
    bytes.replace(at, n, data, n);
    offset_ = at + n;
    return 0;
  }
  // The offset advances only when readat succeeds.
  syserror read(char* data, std::size_t n, std::size_t* got) override {
    syserror err = readat(static_cast<std::int64_t>(offset_), data, n, got);
    if (err == 0) offset_ += *got;
    return err;
  }
  // An offset at or past the end reads nothing and is no error.
  syserror readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) override {
    if (syserror err = fs_.call("read " + name_); err != 0) return err;
    const std::string& bytes = node_->data;
    auto at = static_cast<std::size_t>(offset);
    *got = at >= bytes.size() ? 0 : std::min(n, bytes.size() - at);
    if (*got > 0) std::memcpy(data, bytes.data() + at, *got);
    return 0;
  }
  // Unlike write, it leaves offset_ where it was.
  syserror writeat(std::int64_t offset, const char* data, std::size_t n) override {
    if (syserror err = fs_.call("write " + name_); err != 0) return err;
    auto at = static_cast<std::size_t>(offset);
    if (node_->data.size() < at + n) node_->data.resize(at + n);
    node_->data.replace(at, n, data, n);
    return 0;
  }
  syserror sync() override {
    syserror err = fs_.call("sync " + name_);
    node_->synced = node_->data;  // a failed sync may have written it all the same
    return err;
  }
  void startwriteback() override {}
  // Touches only data: a cut still leaves the bytes of the last sync.
  syserror truncate(std::int64_t length) override {
    if (syserror err = fs_.call("truncate " + name_); err != 0) return err;
    node_->data.resize(static_cast<std::size_t>(length));
    return 0;
  }
  // The link count comes from the folder's current names, so it is zero once the name is removed
  // or replaced behind the run.
  syserror info(fileinfo* info) override {
    if (syserror err = fs_.call("stat " + name_); err != 0) return err;
    info->type = filetype::regular;
    info->links = fs_.linksof(*node_);
    info->size = static_cast<std::int64_t>(node_->data.size());
    info->id = {1, node_->index};
    info->mode = 0600;
    return 0;
  }
  syserror setmode(unsigned) override { return fs_.call("chmod " + name_); }
  syserror copyaccess(const file&, bool owner) override { return fs_.call((owner ? "chown " : "chgrp ") + name_); }
  // The lock belongs to the node, so a second file on the same node gets EAGAIN, while a node put
  // in by replacebehind starts unlocked.
  syserror trylock() override {
    if (syserror err = fs_.call("lock " + name_); err != 0) return err;
    if (node_->locked) return EAGAIN;
    node_->locked = locks_ = true;
    ++fs_.heldlocks_;
    return 0;
  }
  // Whatever the call returns, the lock is let go.
  void unlock() override {
    (void)fs_.call("unlock " + name_);
    droplock();
  }
  bool waits() override { return false; }
  // The lock is dropped before the call, so even a failing close releases it.
  syserror close() override {
    droplock();
    return fs_.call("close " + name_);
  }

 private:
  // Only the file that took the lock gives it back, so calling this twice counts it once.
  void droplock() {
    if (!locks_) return;
    node_->locked = locks_ = false;
    --fs_.heldlocks_;
  }

  fakeenv& fs_;
  std::shared_ptr<fakeenv::node> node_;
  std::string name_;
  bool append_;
  std::size_t offset_ = 0;
  bool locks_ = false;
};

class fakedir : public directory {
 public:
  explicit fakedir(fakeenv& fs) : fs_(fs) {}

  // Ids of created files count from 1001 within this directory object, apart from the seeded
  // files' ids from 1 while few are seeded.
  syserror create(const std::string& name, openmode how, unsigned, std::unique_ptr<file>* out) override {
    if (syserror err = fs_.call("create " + name); err != 0) return err;
    if (fs_.names_.count(name) != 0) return EEXIST;
    auto n = std::make_shared<fakeenv::node>();
    n->index = ++made_ + 1000;
    fs_.names_[name] = n;
    *out = std::make_unique<fakefile>(fs_, n, name, how == openmode::append);
    return 0;
  }
  syserror open(const std::string& name, openmode how, std::unique_ptr<file>* out) override {
    if (syserror err = fs_.call("open " + name); err != 0) return err;
    auto it = fs_.names_.find(name);
    if (it == fs_.names_.end()) return ENOENT;
    *out = std::make_unique<fakefile>(fs_, it->second, name, how == openmode::append);
    return 0;
  }
  // A name in staterrors fails with its error even if the file exists.
  syserror stat(const std::string& name, fileinfo* info) override {
    if (syserror err = fs_.call("stat " + name); err != 0) return err;
    if (auto bad = fs_.staterrors.find(name); bad != fs_.staterrors.end()) return bad->second;
    auto it = fs_.names_.find(name);
    if (it == fs_.names_.end()) return ENOENT;
    info->type = filetype::regular;
    info->links = fs_.linksof(*it->second);
    info->size = static_cast<std::int64_t>(it->second->data.size());
    info->id = {1, it->second->index};
    return 0;
  }
  // Takes only the name away: open files keep the node, and durable() still shows it until the
  // folder is synced.
  syserror remove(const std::string& name) override {
    if (syserror err = fs_.call("remove " + name); err != 0) return err;
    return fs_.names_.erase(name) == 1 ? 0 : ENOENT;
  }
  // A file already at to loses that name; its node lives on only in files that hold it.
  syserror rename(const std::string& from, const std::string& to) override {
    if (syserror err = fs_.call("rename " + from + " " + to); err != 0) return err;
    auto it = fs_.names_.find(from);
    if (it == fs_.names_.end()) return ENOENT;
    fs_.names_[to] = it->second;
    fs_.names_.erase(from);
    return 0;
  }
  // Like a file's sync, the folder's names are recorded even when the call fails.
  syserror sync() override {
    syserror err = fs_.call("syncdir");
    fs_.synced_ = fs_.names_;
    return err;
  }
  syserror info(fileinfo* info) override {
    info->type = filetype::directory;
    info->mode = 0700;
    return fs_.call("statdir");
  }
  // The filter is not applied; names come in map order, and listing stops at the first error each
  // returns.
  syserror list(const std::function<bool(std::string_view)>&,
                const std::function<syserror(const entry&)>& each) override {
    if (syserror err = fs_.call("list"); err != 0) return err;
    for (const auto& [name, n] : fs_.names_) {
      auto bad = fs_.staterrors.find(name);
      entry e = bad == fs_.staterrors.end() ? entry{name, true, filetype::regular, 1797000000, 0, 0}
                                            : entry{name, false, filetype::device, 0, 0, bad->second};
      if (syserror err = each(e); err != 0) return err;
    }
    return 0;
  }
  bool ingroup() override { return true; }
  syserror givegroup(file&) override { return fs_.call("chgrp"); }
  syserror becomeowner(std::string*) override { return 0; }

 private:
  fakeenv& fs_;
  std::uint64_t made_ = 0;
};

}  // namespace

fakeenv::fakeenv(const contents& files) {
  std::uint64_t index = 0;
  for (const auto& [name, bytes] : files) {
    auto n = std::make_shared<node>();
    n->data = n->synced = bytes;
    n->index = ++index;
    names_[name] = n;
  }
  synced_ = names_;
}

fakeenv::~fakeenv() = default;

// The cut is noted before fail is asked, so a cut before a failing call appears too, and calls_
// lists failed calls as well.
syserror fakeenv::call(const std::string& what) {
  cuts_.push_back({what, durable()});
  calls_.push_back(what);
  return fail ? fail(what) : 0;
}

fakeenv::contents fakeenv::live() const {
  contents out;
  for (const auto& [name, n] : names_) out[name] = n->data;
  return out;
}

// Names as of the folder's last sync, each with its node's bytes as of the node's own last sync; a
// file created since then is absent.
fakeenv::contents fakeenv::durable() const {
  contents out;
  for (const auto& [name, n] : synced_) out[name] = n->synced;
  return out;
}

// Makes no call, so no cut or call is recorded for it.
void fakeenv::removebehind(const std::string& name) { names_.erase(name); }

// Ids from 100001 keep replacement nodes apart from created ones; synced_ still holds the old node
// until the folder is synced.
void fakeenv::replacebehind(const std::string& name, const std::string& bytes) {
  auto n = std::make_shared<node>();
  n->data = n->synced = bytes;
  n->index = ++replaced_ + 100000;
  names_[name] = n;
}

// Throws if name is not in the folder.
void fakeenv::linkbehind(const std::string& name, const std::string& link) { names_[link] = names_.at(name); }

std::uint64_t fakeenv::linksof(const node& n) const {
  return static_cast<std::uint64_t>(
      std::count_if(names_.begin(), names_.end(), [&](const auto& entry) { return entry.second.get() == &n; }));
}

std::unique_ptr<file> fakeenv::standard(int) { return nullptr; }

// Only the path's ending is checked; each directory opened works on this same folder.
syserror fakeenv::opendirectory(const std::string& path, std::unique_ptr<directory>* out) {
  if (syserror err = call("opendir"); err != 0) return err;
  if (!path.ends_with("OUTBOX.FLD")) return ENOENT;
  *out = std::make_unique<fakedir>(*this);
  return 0;
}

syserror fakeenv::openinput(const std::string&, std::unique_ptr<file>*) { return ENOENT; }

// The time asked for is ignored: every answer is the same, with all other fields zero.
std::tm fakeenv::localtime(std::time_t) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 10;
  return t;
}

}  // namespace kx
