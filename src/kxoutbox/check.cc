#include "kxoutbox/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bag.h"
#include "core/ini.h"
#include "core/outboxdir.h"
#include "core/outboxfiles.h"
#include "core/rewrite.h"
#include "core/stop.h"
#include "env/interrupts.h"
#include "kxoutbox/show.h"

namespace kx {

namespace {

// A message file, and the first record that names it (0: none yet).
struct msgfile {
  std::uint64_t key = 0;
  std::time_t mtime = 0;
  std::int64_t namedby = 0;
  bool mentioned = false;   // somewhere in a damaged record
  bool unreadable = false;  // there, but a stat failed: no age to tell
};

// An entry that is not a message file, or one that could not be looked at
// (staterror): then it is reported as unreadable, never as missing.
struct stray {
  std::string name;
  filetype type = filetype::device;
  syserror staterror = 0;
};

// What the outbox holds, as check looks at it.
struct contents {
  std::vector<msgfile> files;  // sorted by key
  std::vector<stray> strays;   // sorted by name
  std::int64_t listedat = 0;   // the index's length before the files were listed

  msgfile* find(std::string_view name) {
    if (!ismessagename(name)) return nullptr;
    std::uint64_t key = namekey(name);
    auto it =
        std::lower_bound(files.begin(), files.end(), key, [](const msgfile& f, std::uint64_t k) { return f.key < k; });
    return it != files.end() && it->key == key ? &*it : nullptr;
  }
};

const char* typeinwords(filetype type) {
  switch (type) {
    case filetype::regular: return "a regular file";
    case filetype::directory: return "a directory";
    case filetype::symlink: return "a symbolic link";
    case filetype::fifo: return "a FIFO";
    case filetype::socket: return "a socket";
    case filetype::device: return "a device";
  }
  return "a device";
}

status readcontents(const outboxdir& dir, contents* in) {
  status s = eachentry(dir, true, [&](const outboxentry& entry) {
    bool regular = entry.type == filetype::regular && entry.staterror == 0;
    if (entry.staterror != 0 && ismessagename(entry.name)) {
      in->files.push_back({namekey(entry.name), 0, 0, false, true});
    }
    if (regular && ismessagename(entry.name)) {
      in->files.push_back({namekey(entry.name), entry.mtime, 0, false, false});
    } else if (!regular || (entry.name != "FOLDER.BAG" && entry.name != "FOLDER.INI")) {
      in->strays.push_back({std::string(entry.name), entry.type, entry.staterror});
    }
    return status();
  });
  std::sort(in->files.begin(), in->files.end(), [](const msgfile& a, const msgfile& b) { return a.key < b.key; });
  std::sort(in->strays.begin(), in->strays.end(), [](const stray& a, const stray& b) { return a.name < b.name; });
  return s;
}

class checker {
 public:
  checker(const outboxdir& dir, contents& in, outfile& out) : dir_(dir), in_(in), out_(out) {}

  status record(const bagentry& entry, std::size_t limit) {
    if (!entry.whole()) {
      line_ = "damaged record " + std::to_string(entry.number) + " (byte " + std::to_string(entry.offset) +
              "): " + faultsinwords(entry.faults, limit);
      status s = say();
      if (!s.ok()) return s;
    }
    if (!entry.fielded()) {
      // Whatever it holds may be the name of a file it was written for.
      eachpiece(entry.bytes, [&](std::string_view piece) {
        if (msgfile* f = in_.find(piece); f != nullptr) f->mentioned = true;
      });
      return {};
    }
    return named(entry);
  }

  status orphans(std::time_t now) {
    for (const msgfile& f : in_.files) {
      if (f.namedby != 0 || f.mentioned || f.unreadable) continue;
      line_ = "orphan ";
      appendshown(line_, keyname(f.key));
      line_ += ": named by no record, " + ageinwords(now - f.mtime) + " old";
      status s = say();
      if (!s.ok()) return s;
    }
    return {};
  }

  status strays() {
    for (const stray& f : in_.strays) {
      if (f.staterror != 0) {
        line_ = "unreadable ";
        appendshown(line_, f.name);
        line_ += ": cannot tell what it is: " + describe(f.staterror);
      } else if (f.name == damagedname && f.type == filetype::regular) {
        // Lines a repair kept for a person to read: not a fault.
        status s =
            out_.write("note FOLDER.BAG.damaged: lines check --repair took out of the index, which were not records\n");
        if (!s.ok()) return s;
        continue;
      } else if (f.name == newbagname && f.type == filetype::regular) {
        line_ = "unfinished FOLDER.BAG.new: left by a rewrite of the index that did not finish; clean removes it";
      } else {
        line_ = "stray ";
        appendshown(line_, f.name);
        line_ += std::string(": ") + typeinwords(f.type) + ", neither a message file nor FOLDER.BAG or FOLDER.INI";
      }
      status s = say();
      if (!s.ok()) return s;
    }
    return {};
  }

  bool found() const { return found_; }

 private:
  status named(const bagentry& entry) {
    std::string_view name = entry.field(bagfile);
    std::int64_t* first = nullptr;
    syserror err = 0;
    if (msgfile* f = in_.find(name); f != nullptr) {
      first = &f->namedby;
    } else if (outboxdir::presence found = presentlater(dir_, name, entry.offset + entry.length, in_.listedat, &err);
               found == outboxdir::presence::unknown) {
      line_ = "unreadable ";
      appendshown(line_, name);
      line_ += ": named by record " + std::to_string(entry.number) +
               ", cannot tell whether it is in the outbox: " + describe(err);
      return say();
    } else if (found == outboxdir::presence::absent) {
      first = &missing_[std::string(name)];
      line_ = "missing ";
      appendshown(line_, name);
      line_ += ": named by record " + std::to_string(entry.number) + ", not in the outbox";
      status s = say();
      if (!s.ok()) return s;
    }
    if (first == nullptr) return {};  // a file made after the listing
    if (*first == 0) {
      *first = entry.number;
      return {};
    }
    line_ = "duplicate ";
    appendshown(line_, name);
    line_ += ": named by records " + std::to_string(*first) + " and " + std::to_string(entry.number);
    return say();
  }

  status say() {
    found_ = true;
    line_ += '\n';
    return out_.write(line_);
  }

  const outboxdir& dir_;
  contents& in_;
  outfile& out_;
  std::unordered_map<std::string, std::int64_t> missing_;  // first record naming each missing file
  std::string line_;
  bool found_ = false;
};

// Reads every record; a failure to write is told from a failure to read.
status checkrecords(checker& check, const outfile& bag) {
  bagreader reader(bag.handle(), bag.path());
  bagentry entry;
  for (bool got = true;;) {
    status s = reader.next(&entry, &got);
    if (!s.ok()) return s.as(status::kind::ioerror);
    if (!got) return {};
    s = check.record(entry, reader.limit());
    if (!s.ok()) return s.as(status::kind::ioerror);
  }
}

constexpr option checkoptions[] = {{"--repair", false}};

// --repair: the index without the records this suite wrote for files that
// are gone, and without the lines that are not records at all (cut short,
// or too long to read), which go to FOLDER.BAG.damaged. The mail client's
// own records, and records whose fields merely fail to read (a date that
// is not one: they may be the mail client's), stay as they are. The file
// of a record is looked for under the lock, which filing runs hold from
// before they append a record until after, and cleaners while they remove
// files; a file that cannot be looked at stops the repair, which then
// cannot tell whether its record may go.
status repair(const outboxdir& dir, outfile& out) {
  interrupts signals;
  signalstop stop(signals);
  bagrewrite rewrite(dir, stop);
  status s = rewrite.lock();
  std::string lines;
  status unreadable;
  if (s.ok()) {
    s = rewrite.read([&](const bagentry& entry) {
      if (!entry.fielded()) {
        lines += "set aside line " + std::to_string(entry.number) + " (byte " + std::to_string(entry.offset) +
                 "): not a record; it is now in FOLDER.BAG.damaged\n";
        return bagrewrite::fate::setaside;
      }
      if (entry.foreign() || !unreadable.ok()) return bagrewrite::fate::keep;
      std::string name(entry.field(bagfile));
      syserror err = 0;
      outboxdir::presence found = plainname(name) ? dir.holds(name, &err) : outboxdir::presence::present;
      if (found == outboxdir::presence::unknown) unreadable = fileerror("stat", dir.pathof(name), err);
      if (found != outboxdir::presence::absent) return bagrewrite::fate::keep;
      lines += "dropped record " + std::to_string(entry.number) + ": it named " + shown(name) +
               ", which is not in the outbox\n";
      return bagrewrite::fate::drop;
    });
  }
  if (s.ok()) s = unreadable.as(status::kind::ioerror);
  if (s.ok() && rewrite.dropped() == 0 && rewrite.setaside() == 0) return {};
  bool replaced = false;
  if (s.ok()) {
    s = rewrite.commit();
    // Replaced, durably or not: the run ends as its report says, and the
    // check after it is not cut short either.
    replaced = s.ok() || s.what() == status::kind::ioerror;
    if (replaced) signals.holduntilexit();
  }
  if (s.what() == status::kind::interrupted) {
    return status::of(s.what(), "interrupted by " + signals.what() + "; the index was not changed");
  }
  if (!s.ok()) return replaced ? s : s.also("the index was not changed");
  status finished = rewrite.finish();
  flagfolder(dir);
  s = out.write(lines).as(status::kind::ioerror);
  return finished.ok() ? s : finished;
}

}  // namespace

outcome checkcommand(invocation& call) {
  commandline line;
  outboxdir dir(call.system);
  outfile bag;
  bool nobag = false;
  outcome opened = openforreading(call, checkoptions, &line, &dir, &bag, &nobag);
  if (!opened.ok()) return opened;
  if (line.has("--repair") && !nobag) {
    // This descriptor goes before the rewrite locks the index through its own.
    bag.discard();
    status s = repair(dir, call.out);
    if (s.ok()) s = openbagtoread(dir, &bag, &nobag).as(status::kind::ioerror);
    if (!s.ok()) return s;
  }

  contents in;
  status s;
  if (!nobag) s = bag.length(&in.listedat);
  if (s.ok()) s = readcontents(dir, &in);
  if (!s.ok()) return s.as(status::kind::ioerror);

  checker check(dir, in, call.out);
  if (!nobag) {
    status o = checkrecords(check, bag);
    if (!o.ok()) return o;
  }
  s = check.orphans(call.system.now().sec);
  if (s.ok()) s = check.strays();
  if (!s.ok()) return s.as(status::kind::ioerror);
  return check.found() ? outcome::findings() : outcome();
}

}  // namespace kx
