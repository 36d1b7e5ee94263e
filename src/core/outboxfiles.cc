/*
 * Reads the outbox directory once and keeps the names of its message files as sorted 64-bit keys,
 * so that most index records can be checked without a system call per file. eachentry walks the
 * listing until a callback fails. messagefiles::read builds the keys through it, and holds
 * searches them, falling back to presentlater.
 */
#include "core/outboxfiles.h"

#include <algorithm>
#include <cerrno>

namespace kx {

bool ismessagename(std::string_view name) { return name.size() == 8 && name.starts_with("SZ"); }

std::uint64_t namekey(std::string_view name) {
  std::uint64_t key = 0;
  // Packs the name's bytes with the first byte highest and pads short names with zero bytes, so
  // comparing keys orders them as a byte-wise comparison of names would.
  for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
  return key;
}

std::string keyname(std::uint64_t key) {
  std::string name(8, '\0');
  // Fills the name from its last byte backward, undoing namekey for eight-byte names.
  for (std::size_t i = 8; i-- > 0; key >>= 8) name[i] = static_cast<char>(key & 0xFF);
  return name;
}

bool plainname(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

status eachentry(const outboxdir& dir, bool times, const std::function<status(const outboxentry&)>& each) {
  status failed;
  syserror err = dir.files().list(
      times ? [](std::string_view name) { return ismessagename(name); } : std::function<bool(std::string_view)>(),
      [&](const outboxentry& entry) {
        // The callback's failure is kept here: returning -1 stops the listing, and that failure is
        // reported ahead of the listing's own error.
        failed = each(entry);
        return failed.ok() ? 0 : -1;
      });
  if (!failed.ok()) return failed;
  return err == 0 ? status() : fileerror("read", dir.path(), err);
}

status messagefiles::read(const outboxdir& dir) {
  keys_.clear();
  status s = eachentry(dir, false, [&](const outboxentry& entry) {
    // One that cannot be looked at is not said to be missing.
    bool regular = entry.type == filetype::regular || entry.staterror != 0;
    if (regular && ismessagename(entry.name)) keys_.push_back(namekey(entry.name));
    return status();
  });
  // The keys must be sorted, because holds looks them up with binary_search.
  std::sort(keys_.begin(), keys_.end());
  return s;
}

bool messagefiles::holds(const outboxdir& dir, std::string_view name, std::int64_t recordend,
                         std::int64_t listedat) const {
  if (ismessagename(name) && std::binary_search(keys_.begin(), keys_.end(), namekey(name))) return true;
  return presentlater(dir, name, recordend, listedat) != outboxdir::presence::absent;
}

outboxdir::presence presentlater(const outboxdir& dir, std::string_view name, std::int64_t recordend,
                                 std::int64_t listedat, syserror* err) {
  if (ismessagename(name) && recordend <= listedat) return outboxdir::presence::absent;
  if (!plainname(name)) return outboxdir::presence::absent;
  return dir.holds(std::string(name), err);
}

}  // namespace kx
