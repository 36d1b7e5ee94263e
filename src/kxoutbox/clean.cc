#include "clean.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bag.h"
#include "interrupts.h"
#include "outboxfiles.h"
#include "show.h"
#include "outboxdir.h"

namespace {

constexpr option cleanoptions[] = {{"--older-than", true}, {"--dry-run", false}};
constexpr std::int64_t defaultlimit = std::int64_t{36} * 3600;

struct settings {
  std::string account;
  std::int64_t limit = defaultlimit;  // seconds
  bool dryrun = false;
};

status readsettings(const std::vector<std::string>& args, settings* set) {
  commandline line;
  status s = readcommandline(args, cleanoptions, &line);
  if (s.ok()) s = oneaccount(line, &set->account);
  if (!s.ok()) return s;
  std::optional<std::string> limit = line.value("--older-than");
  if (limit && !readduration(*limit, &set->limit)) {
    return status::fail("--older-than takes a duration such as 36h, 90m or 1d12h, not " + *limit);
  }
  set->dryrun = line.has("--dry-run");
  return {};
}

// Strictly older than limit seconds at now, to the nanosecond.
bool olderthan(const timespec& mtime, const timespec& now, std::int64_t limit) {
  std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - mtime.tv_sec;
  return seconds > limit || (seconds == limit && now.tv_nsec > mtime.tv_nsec);
}

// The files that may go: old message files no record read so far names.
class candidates {
 public:
  status read(const outboxdir& dir, const timespec& now, std::int64_t limit) {
    status s = eachentry(dir, true, [&](const outboxentry& entry) {
      if (entry.type == S_IFREG && ismessagename(entry.name) && olderthan(entry.mtime, now, limit)) {
        keys_.push_back(namekey(entry.name));
      }
      return status();
    });
    std::sort(keys_.begin(), keys_.end());
    struck_.assign(keys_.size(), false);
    return s;
  }

  // Takes out the file a record names; for a damaged record, every name
  // it holds anywhere.
  void strike(const bagentry& entry) {
    if (entry.fielded()) {
      strike(entry.field(bagfile));
    } else {
      eachpiece(entry.bytes, [&](std::string_view piece) { strike(piece); });
    }
  }

  // The files no record read so far names.
  std::vector<std::uint64_t> left() const {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (!struck_[i]) out.push_back(keys_[i]);
    }
    return out;
  }

 private:
  void strike(std::string_view name) {
    if (!ismessagename(name)) return;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), namekey(name));
    if (it != keys_.end() && *it == namekey(name)) struck_[static_cast<std::size_t>(it - keys_.begin())] = true;
  }

  std::vector<std::uint64_t> keys_;  // sorted
  std::vector<bool> struck_;         // by the same index
};

// Reads the records from `from` on and strikes what they name; *resume gets
// where a later reading picks up.
status strikenamed(const outfile& bag, bagplace from, candidates& files, bagplace* resume) {
  bagreader reader(bag.fd(), bag.path(), from);
  bagentry entry;
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    if (!s.ok()) return s.as(status::kind::ioerror);
    if (!got) break;
    if ((entry.faults & bagtoolong) != 0) {
      return (fileerror("read", bag.path(),
                                  "record " + std::to_string(entry.number) + " (byte " + std::to_string(entry.offset) +
                                      ") is " + faultsinwords(entry.faults, reader.limit()) +
                                      ", so the file it names is not known; nothing was removed")).as(status::kind::refused);
    }
    files.strike(entry);
  }
  *resume = reader.resume();
  return {};
}

// The index read without the lock must be the one now locked, and no
// shorter than what was read of it: else records may have gone unseen.
status sameindex(const outboxdir& dir, const outfile& locked, const outfile& read, std::int64_t readto) {
  struct stat named;
  struct stat a;
  struct stat b;
  bool same = ::fstatat(dir.fd(), "FOLDER.BAG", &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(locked.fd(), &a) == 0 &&
              ::fstat(read.fd(), &b) == 0 && named.st_dev == a.st_dev && named.st_ino == a.st_ino &&
              a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size >= readto;
  if (same) return {};
  return fileerror("read", locked.path(), "it was replaced or cut short while it was read; nothing was removed");
}

std::string removalline(const char* what, std::uint64_t key, const timespec& mtime, const timespec& now) {
  std::string line = what;
  appendshown(line, keyname(key));
  line += ", " + ageinwords(static_cast<std::int64_t>(now.tv_sec) - mtime.tv_sec) + " old\n";
  return line;
}

// With the lock held: reads what was appended since, then removes each
// candidate still old enough. What was removed is added to *lines.
status removelocked(const outboxdir& dir, const outfile& bag, const outfile& reading, bagplace resume,
                     candidates& files, std::int64_t limit, interrupts& signals, std::string* lines) {
  status s = sameindex(dir, bag, reading, resume.offset);
  if (!s.ok()) return s.as(status::kind::failed);
  status o = strikenamed(reading, resume, files, &resume);
  if (!o.ok()) return o;
  for (std::uint64_t key : files.left()) {
    if (signals.pending()) {
      return (status::fail("interrupted; only the files listed were removed")).as(status::kind::interrupted);
    }
    std::string name = keyname(key);
    struct stat st;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Looked at again: it may have gone, or been made anew, since the listing.
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !olderthan(st.st_mtim, now, limit)) {
      continue;
    }
    s = dir.remove(name);
    if (!s.ok()) return s.as(status::kind::ioerror);
    *lines += removalline("removed ", key, st.st_mtim, now);
  }
  return {};
}

status removeorphans(const outboxdir& dir, outfile& bag, const outfile& reading, bagplace resume, candidates& files,
                      std::int64_t limit, std::string* lines) {
  interrupts signals;
  status s = lockbag(bag, signals);
  if (s.what() == status::kind::interrupted) {
    return (status::fail("interrupted while waiting for the lock on [" + bag.path() +
                                                           "]; nothing was removed")).as(status::kind::interrupted);
  }
  if (!s.ok()) return (s.also("nothing was removed")).as(status::kind::failed);
  status o = removelocked(dir, bag, reading, resume, files, limit, signals, lines);
  unlockbag(bag);
  return o;
}

// --dry-run: what the records read so far leave, without the lock.
std::string wouldremove(const outboxdir& dir, const candidates& files) {
  std::string lines;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (std::uint64_t key : files.left()) {
    struct stat st;
    if (::fstatat(dir.fd(), keyname(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    lines += removalline("would remove ", key, st.st_mtim, now);
  }
  return lines;
}

// The index, for the lock (created when missing, as a filing run would)
// and for reading. A dry run opens it for reading only, and not at all
// when it is missing.
status openindex(const outboxdir& dir, bool dryrun, outfile* locked, outfile* reading, bool* missing) {
  *missing = false;
  if (dryrun) return openbagtoread(dir, reading, missing);
  status s = openbag(dir, locked);
  if (s.ok()) s = openbagtoread(dir, reading, missing);
  if (s.ok() && *missing) s = fileerror("open", dir.pathof("FOLDER.BAG"), "it was removed meanwhile");
  return s;
}

}  // namespace

status cleancommand(invocation& call) {
  settings set;
  status s = readsettings(call.args, &set);
  if (!s.ok()) return s.as(status::kind::usage);

  outboxdir dir;
  s = dir.open(set.account);
  if (!s.ok()) return s.as(status::kind::noinput);
  outfile locked;
  outfile reading;
  bool missing = false;
  s = openindex(dir, set.dryrun, &locked, &reading, &missing);
  if (!s.ok()) return s.as(status::kind::noinput);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  candidates files;
  s = files.read(dir, now, set.limit);
  if (!s.ok()) return s.as(status::kind::ioerror);

  bagplace resume;
  if (!missing) {
    status o = strikenamed(reading, {}, files, &resume);
    if (!o.ok()) return o;
  }
  std::string lines;
  status o;
  if (set.dryrun) {
    lines = wouldremove(dir, files);
  } else {
    o = removeorphans(dir, locked, reading, resume, files, set.limit, &lines);
  }
  s = call.out.write(lines);
  if (!s.ok() && o.ok()) return s.as(status::kind::ioerror);
  return o;
}
