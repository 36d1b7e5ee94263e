#include "kxoutbox/clean.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/bag.h"
#include "core/outboxdir.h"
#include "core/outboxfiles.h"
#include "core/rewrite.h"
#include "core/stop.h"
#include "env/interrupts.h"
#include "kxoutbox/show.h"

namespace kx {

namespace {

constexpr option cleanoptions[] = {{"--older-than", true}, {"--dry-run", false}};
constexpr std::int64_t defaultlimit = std::int64_t{36} * 3600;

struct settings {
  std::string account;
  std::int64_t limit = defaultlimit;  // seconds
  bool dryrun = false;
};

outcome readsettings(invocation& call, settings* set) {
  commandline line;
  outcome o = readwithaccount(call.args, cleanoptions, &line);
  if (o.ok()) o = takeaccount(&line, call, false, &set->account);
  if (o.ok() && !line.operands.empty()) o = status::fail("more than one account folder given");
  if (!o.ok()) return o;
  std::optional<std::string> limit = line.value("--older-than");
  // A bare 0 needs no unit: none is missing from it.
  if (limit && *limit == "0") {
    set->limit = 0;
  } else if (limit && !readduration(*limit, &set->limit)) {
    return status::fail("--older-than takes a duration such as 36h, 90m or 1d12h, not " + *limit);
  }
  set->dryrun = line.has("--dry-run");
  return {};
}

// Strictly older than limit seconds at now, to the nanosecond.
bool olderthan(std::int64_t mtime, std::int64_t mtimensec, const env::instant& now, std::int64_t limit) {
  std::int64_t seconds = now.sec - mtime;
  return seconds > limit || (seconds == limit && now.nsec > mtimensec);
}

// The files that may go: old message files no record read so far names.
class candidates {
 public:
  status read(const outboxdir& dir, const env::instant& now, std::int64_t limit) {
    status s = eachentry(dir, true, [&](const outboxentry& entry) {
      if (entry.type == filetype::regular && ismessagename(entry.name) &&
          olderthan(entry.mtime, entry.mtimensec, now, limit)) {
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
  bagreader reader(bag.handle(), bag.path(), from);
  bagentry entry;
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    if (!s.ok()) return s.as(status::kind::ioerror);
    if (!got) break;
    if ((entry.faults & bagtoolong) != 0) {
      return fileerror(status::kind::refused, "read", bag.path(),
                       "record " + std::to_string(entry.number) + " (byte " + std::to_string(entry.offset) + ") is " +
                           faultsinwords(entry.faults, reader.limit()) +
                           ", so the file it names is not known; nothing was removed");
    }
    files.strike(entry);
  }
  *resume = reader.resume();
  return {};
}

// The index read without the lock must be the one now locked, and no
// shorter than what was read of it: else records may have gone unseen (a
// rewrite by remove or check --repair replaced it meanwhile).
bool sameindex(const outboxdir& dir, const outfile& locked, const outfile& read, std::int64_t readto) {
  fileinfo named;
  fileinfo a;
  fileinfo b;
  return dir.files().stat("FOLDER.BAG", &named) == 0 && locked.handle().info(&a) == 0 && read.handle().info(&b) == 0 &&
         named.id == a.id && a.id == b.id && a.size >= readto;
}

constexpr const char* unfinished = "FOLDER.BAG.new, left by a rewrite of the index that did not finish\n";

// A rewrite holds the lock from before it makes FOLDER.BAG.new until after
// it renames it, so under the lock one that is there is a dead rewrite's.
status removeunfinished(const outboxdir& dir, std::string* lines) {
  fileinfo info;
  if (dir.files().stat(std::string(newbagname), &info) != 0 || info.type != filetype::regular) return {};
  status s = dir.remove(std::string(newbagname));
  if (s.ok()) *lines += std::string("removed ") + unfinished;
  return s;
}

std::string removalline(const char* what, std::uint64_t key, std::int64_t mtime, const env::instant& now) {
  std::string line = what;
  appendshown(line, keyname(key));
  line += ", " + ageinwords(now.sec - mtime) + " old\n";
  return line;
}

// With the lock held: reads what was appended since, then removes each
// candidate still old enough. What was removed is added to *lines.
status removelocked(const outboxdir& dir, const outfile& bag, const outfile& reading, bagplace resume,
                    candidates& files, std::int64_t limit, interrupts& signals, std::string* lines, bool* replaced) {
  *replaced = !sameindex(dir, bag, reading, resume.offset);
  if (*replaced) return {};
  status s = removeunfinished(dir, lines);
  if (!s.ok()) return s.as(status::kind::ioerror);
  status o = strikenamed(reading, resume, files, &resume);
  if (!o.ok()) return o;
  for (std::uint64_t key : files.left()) {
    if (signals.pending()) {
      return status::of(status::kind::interrupted, "interrupted; only the files listed were removed");
    }
    std::string name = keyname(key);
    fileinfo info;
    env::instant now = dir.system().now();
    // Looked at again: it may have gone, or been made anew, since the listing.
    if (dir.files().stat(name, &info) != 0 || info.type != filetype::regular ||
        !olderthan(info.mtime, info.mtimensec, now, limit)) {
      continue;
    }
    // Gone since the look: a filing run that failed takes its own file
    // back out. What was to be done is done.
    syserror err = dir.files().remove(name);
    if (err != 0 && err != ENOENT) return fileerror(status::kind::ioerror, "remove", dir.pathof(name), err);
    *lines += removalline(err == 0 ? "removed " : "already gone ", key, info.mtime, now);
  }
  return {};
}

status removeorphans(const outboxdir& dir, outfile& bag, const outfile& reading, bagplace resume, candidates& files,
                     std::int64_t limit, std::string* lines, bool* replaced) {
  interrupts signals;
  signalstop stop(signals);
  status s = lockbag(bag, stop);
  if (s.what() == status::kind::interrupted) {
    return status::of(status::kind::interrupted,
                      "interrupted while waiting for the lock on [" + bag.path() + "]; nothing was removed");
  }
  if (!s.ok()) return s.also("nothing was removed").as(status::kind::failed);
  status o = removelocked(dir, bag, reading, resume, files, limit, signals, lines, replaced);
  unlockbag(bag);
  return o;
}

// --dry-run: what the records read so far leave, without the lock.
std::string wouldremove(const outboxdir& dir, const candidates& files) {
  std::string lines;
  fileinfo unfinishedinfo;
  if (dir.files().stat(std::string(newbagname), &unfinishedinfo) == 0 && unfinishedinfo.type == filetype::regular) {
    lines += std::string("would remove ") + unfinished;
  }
  env::instant now = dir.system().now();
  for (std::uint64_t key : files.left()) {
    fileinfo info;
    if (dir.files().stat(keyname(key), &info) != 0) continue;
    lines += removalline("would remove ", key, info.mtime, now);
  }
  return lines;
}

// The index, for the lock (created when missing, as a filing run would)
// and for reading. A dry run opens it for reading only, and not at all
// when it is missing.
status openindex(const outboxdir& dir, bool dryrun, outfile* locked, outfile* reading, bool* missing) {
  *missing = false;
  if (dryrun) return openbagtoread(dir, reading, missing, status::kind::noinput);
  status s = openbag(dir, locked, status::kind::noinput);
  if (s.ok()) s = openbagtoread(dir, reading, missing, status::kind::noinput);
  if (s.ok() && *missing) {
    s = fileerror(status::kind::noinput, "open", dir.pathof("FOLDER.BAG"), "it was removed meanwhile");
  }
  return s;
}

// One pass: the candidates listed, the records read without the lock,
// then, under it, the orphans removed. *replaced when the index was
// replaced meanwhile, and nothing was removed.
status cleanonce(const settings& set, invocation& call, std::string* lines, bool* replaced) {
  *replaced = false;
  outboxdir dir(call.system);
  status s = dir.open(set.account, status::kind::noinput);
  if (!s.ok()) return s;
  outfile locked;
  outfile reading;
  bool missing = false;
  // An index replaced again and again while it was opened fails as one to
  // try again later.
  s = openindex(dir, set.dryrun, &locked, &reading, &missing);
  if (!s.ok()) return s;

  candidates files;
  s = files.read(dir, call.system.now(), set.limit);
  if (!s.ok()) return s.as(status::kind::ioerror);

  bagplace resume;
  if (!missing) {
    status o = strikenamed(reading, {}, files, &resume);
    if (!o.ok()) return o;
  }
  if (set.dryrun) {
    *lines = wouldremove(dir, files);
    return {};
  }
  return removeorphans(dir, locked, reading, resume, files, set.limit, lines, replaced);
}

}  // namespace

outcome cleancommand(invocation& call) {
  settings set;
  outcome read = readsettings(call, &set);
  if (read.mine() == outcome::own::configuration) return read;
  if (!read.ok()) return outcome::of(outcome::own::usage, read.core());
  // A filing run makes its file well before its record: a file that young
  // may be one, which then fails, and from cron nobody files it again.
  if (set.limit < 60) {
    std::fprintf(stderr,
                 "%s: warning: --older-than under a minute may remove the file of a filing still in progress, "
                 "which then fails (and cron does not try again)\n",
                 call.self);
  }

  // A rewrite replaces the index whole and is quick; the same one seen
  // three times running is a loop that would never end.
  constexpr int passes = 3;
  std::string lines;
  bool replaced = true;
  status o;
  for (int pass = 0; pass < passes && replaced; ++pass) o = cleanonce(set, call, &lines, &replaced);
  if (replaced) {
    o = fileerror("read", joinpath(joinpath(set.account, "OUTBOX.FLD"), "FOLDER.BAG"),
                  "it was replaced or cut short while it was read; nothing was removed");
  }
  status s = call.out.write(lines);
  if (!s.ok() && o.ok()) return s.as(status::kind::ioerror);
  return o;
}

}  // namespace kx
