#include "outboxfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

mode_t modeof(unsigned char dtype) {
  switch (dtype) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

// Fills in what the directory did not tell, or what was asked for. An entry
// gone meanwhile is left out (false).
bool stated(int dirfd, bool times, outboxentry* entry) {
  bool want = entry->type == 0 || (times && ismessagename(entry->name));
  if (!want) return true;
  struct stat st;
  std::string name(entry->name);
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry->type = st.st_mode & S_IFMT;
  entry->mtime = st.st_mtim;
  return true;
}

}  // namespace

bool ismessagename(std::string_view name) { return name.size() == 8 && name.starts_with("SZ"); }

std::uint64_t namekey(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
  return key;
}

std::string keyname(std::uint64_t key) {
  std::string name(8, '\0');
  for (std::size_t i = 8; i-- > 0; key >>= 8) name[i] = static_cast<char>(key & 0xFF);
  return name;
}

bool plainname(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

status eachentry(const outboxdir& dir, bool times, const std::function<status(const outboxentry&)>& each) {
  // A descriptor of its own: the listing moves its offset.
  int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    status s = fileerror("read", dir.path(), errno);
    if (fd >= 0) ::close(fd);
    return s;
  }
  status s;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(listing);
    if (d == nullptr) {
      if (errno != 0) s = fileerror("read", dir.path(), errno);
      break;
    }
    outboxentry entry{d->d_name, modeof(d->d_type), {}};
    if (entry.name == "." || entry.name == "..") continue;
    if (!stated(dir.fd(), times, &entry)) continue;
    s = each(entry);
    if (!s.ok()) break;
  }
  ::closedir(listing);
  return s;
}

status messagefiles::read(const outboxdir& dir) {
  keys_.clear();
  status s = eachentry(dir, false, [&](const outboxentry& entry) {
    if (entry.type == S_IFREG && ismessagename(entry.name)) keys_.push_back(namekey(entry.name));
    return status();
  });
  std::sort(keys_.begin(), keys_.end());
  return s;
}

bool messagefiles::holds(const outboxdir& dir, std::string_view name, std::int64_t recordend,
                         std::int64_t listedat) const {
  if (ismessagename(name) && std::binary_search(keys_.begin(), keys_.end(), namekey(name))) return true;
  return presentlater(dir, name, recordend, listedat);
}

bool presentlater(const outboxdir& dir, std::string_view name, std::int64_t recordend, std::int64_t listedat) {
  if (ismessagename(name) && recordend <= listedat) return false;
  return plainname(name) && dir.holds(std::string(name));
}
