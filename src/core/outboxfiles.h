// The files in OUTBOX.FLD beside the index, as the subcommands look at them:
// message files ("SZ" and six characters), FOLDER.BAG, FOLDER.INI, and
// whatever else someone put there.
#ifndef KXPOST_CORE_OUTBOXFILES_H_
#define KXPOST_CORE_OUTBOXFILES_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outboxdir.h"
#include "core/status.h"
#include "env/env.h"

namespace kx {

// Whether name has the form of a message file's name: "SZ" and six
// characters.
bool ismessagename(std::string_view name);

// A message file's name as a number that sorts as the names do, so that a
// million of them take 8 MiB and compare in one instruction.
std::uint64_t namekey(std::string_view name);
std::string keyname(std::uint64_t key);

// One entry of the outbox, its type always known; mtime is set only where
// eachentry was asked for times.
using outboxentry = directory::entry;

// Calls each for every entry of the outbox but "." and "..", in directory
// order, until one fails. An entry's type comes from the directory where it
// tells it, so that a listing costs no stat per file; with times, entries
// named like message files are stat()ed for their modification time.
// Fails with "cant read file [.../OUTBOX.FLD]: reason".
status eachentry(const outboxdir& dir, bool times, const std::function<status(const outboxentry&)>& each);

// The message files in the outbox: regular files named like them.
class messagefiles {
 public:
  status read(const outboxdir& dir);

  // Whether the file a record names is in the outbox: in the list, or else
  // as presentlater() finds it; a file that cannot be looked at is not
  // said to be missing.
  bool holds(const outboxdir& dir, std::string_view name, std::int64_t recordend, std::int64_t listedat) const;

 private:
  std::vector<std::uint64_t> keys_;  // sorted
};

// For a file a record names that a listing of the outbox does not hold:
// whether it is there all the same (unknown when a look fails). The listing was read when the index was
// `listedat` bytes long; a record that ends within that length was appended
// after its file was made (filing makes the file durable first), so the
// listing answers for it: the file is not there. For a later record, and for
// a name not formed like a message file's, the directory is asked.
outboxdir::presence presentlater(const outboxdir& dir, std::string_view name, std::int64_t recordend,
                                 std::int64_t listedat, syserror* err = nullptr);

// Whether name can be a file directly inside the outbox: not empty, no
// slash, not "." or "..".
bool plainname(std::string_view name);

}  // namespace kx

#endif  // KXPOST_CORE_OUTBOXFILES_H_
