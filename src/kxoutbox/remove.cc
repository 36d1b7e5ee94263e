#include "kxoutbox/remove.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/bag.h"
#include "core/ini.h"
#include "core/outboxdir.h"
#include "core/outboxfiles.h"
#include "core/rewrite.h"
#include "core/shown.h"
#include "core/stop.h"
#include "env/interrupts.h"

namespace kx {

namespace {

constexpr option removeoptions[] = {{"--dry-run", false}};

struct settings {
  std::string account;
  std::map<std::string, std::int64_t> names;  // each NAME, and how many records hold it
  bool dryrun = false;
};

// Only the names this suite gives message files: "SZ" and six characters
// from 0-9 and A-Z. Anything else could be the index, its marker, a
// rewrite's new index, a path, or, on Windows, a device name, a short alias
// or a name the system reads with its trailing dot or blank dropped.
bool removable(std::string_view name) {
  return name.size() == 8 && name.starts_with("SZ") &&
         std::ranges::all_of(name.substr(2), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

outcome readsettings(invocation& call, settings* set) {
  commandline line;
  outcome o = readwithaccount(call.args, removeoptions, &line);
  if (o.ok()) o = takeaccount(&line, call, true, &set->account);
  if (o.ok() && line.operands.empty()) o = status::fail("remove needs an account folder and at least one NAME");
  if (!o.ok()) return o;
  for (const std::string& name : line.operands) {
    if (!removable(name)) {
      return status::fail(shown(name) + " is not the name of a message file (SZ and six characters from 0-9 and A-Z)");
    }
    set->names[name] = 0;
  }
  set->dryrun = line.has("--dry-run");
  return {};
}

std::string counted(std::int64_t records) { return std::to_string(records) + (records == 1 ? " record" : " records"); }

// What remove does with each NAME, in words, after "removed " or "would
// remove "; and, in *unknown, the NAMEs it cannot find at all. A NAME whose
// file cannot be looked at stops the run: remove would not know what it
// takes away.
status plan(const outboxdir& dir, const settings& set, bool done, std::string* lines,
            std::vector<std::string>* unknown) {
  for (const auto& [name, records] : set.names) {
    syserror err = 0;
    outboxdir::presence found = dir.holds(name, &err);
    if (found == outboxdir::presence::unknown) return fileerror("stat", dir.pathof(name), err);
    bool present = found == outboxdir::presence::present;
    if (records == 0 && !present) {
      unknown->push_back(shown(name));
      continue;
    }
    std::string what = records == 0 ? "its file (no record named it)"
                                    : counted(records) + (present ? " and its file" : " (its file was already gone)");
    *lines += std::string(done ? "removed " : "would remove ") + shown(name) + ": " + what + "\n";
  }
  return {};
}

// The files go once the index without their records is durable; a file
// already gone is what a crash after the rewrite leaves, and not a failure.
status removefiles(const outboxdir& dir, const settings& set) {
  status s;
  for (const auto& entry : set.names) {
    syserror err = dir.files().remove(entry.first);
    if (err != 0 && err != ENOENT) {
      status failed = fileerror(status::kind::ioerror, "remove", dir.pathof(entry.first), err);
      s = s.ok() ? failed : s.also(failed.line());
    }
  }
  if (s.ok()) return s;
  return s.also("the records are gone; kxoutbox clean or remove removes the files later");
}

// A failure before anything changed, in remove's words.
status nothingremoved(const status& s, interrupts& signals) {
  if (s.what() == status::kind::interrupted) {
    return status::of(s.what(), "interrupted by " + signals.what() + "; nothing was removed");
  }
  return s.also("nothing was removed");
}

// --dry-run: the records read without the lock, and nothing created.
status countrecords(const outboxdir& dir, settings& set) {
  outfile bag;
  bool missing = false;
  status s = openbagtoread(dir, &bag, &missing);
  if (!s.ok() || missing) return s;
  bagreader reader(bag.handle(), bag.path());
  bagentry entry;
  for (bool got = true;;) {
    s = reader.next(&entry, &got);
    if (!s.ok() || !got) return s;
    auto it = entry.fielded() ? set.names.find(std::string(entry.field(bagfile))) : set.names.end();
    if (it != set.names.end()) ++it->second;
  }
}

// Under the lock, so that no filing run appends a record naming a file
// this removes: the lock on the index read, or, after a rewrite, the lock
// on the new index, which it holds from before it took the name.
// *done once the job is done, when what it did is to be reported.
status removeunderlock(const outboxdir& dir, settings& set, bagrewrite& rewrite, interrupts& signals,
                       std::string* lines, bool* done) {
  status s = rewrite.lock();
  if (s.ok()) {
    s = rewrite.read([&set](const bagentry& entry) {
      auto it = entry.fielded() ? set.names.find(std::string(entry.field(bagfile))) : set.names.end();
      if (it == set.names.end()) return bagrewrite::fate::keep;
      ++it->second;
      return bagrewrite::fate::drop;
    });
  }
  std::vector<std::string> unknown;
  if (s.ok()) s = plan(dir, set, true, lines, &unknown).as(status::kind::ioerror);
  if (s.ok() && !unknown.empty()) {
    std::string list;
    for (const std::string& name : unknown) list += (list.empty() ? "" : ", ") + name;
    s = status::refuse("no record names " + list + ", and no such file is in the outbox");
  }
  if (s.ok() && rewrite.dropped() > 0) {
    s = rewrite.commit();
    if (s.what() == status::kind::ioerror) {
      signals.holduntilexit();  // the index was replaced: the run ends as it says
      return s;
    }
  }
  if (!s.ok()) return nothingremoved(s, signals);
  // The index is durable: from here the job is finished, whatever arrives.
  signals.holduntilexit();
  *done = true;
  s = removefiles(dir, set);
  status finished = rewrite.finish();
  rewrite.release();
  if (rewrite.dropped() > 0) flagfolder(dir);
  return s.ok() ? finished : s;
}

}  // namespace

outcome removecommand(invocation& call) {
  interrupts signals;
  settings set;
  outcome read = readsettings(call, &set);
  if (!read.ok()) return outcome::of(outcome::own::usage, read.core());
  outboxdir dir(call.system);
  status s = dir.open(set.account, status::kind::noinput);
  if (!s.ok()) return s;

  std::string lines;
  if (set.dryrun) {
    std::vector<std::string> unknown;
    s = countrecords(dir, set);
    if (s.ok()) s = plan(dir, set, false, &lines, &unknown).as(status::kind::ioerror);
    if (s.ok() && !unknown.empty()) {
      std::string list;
      for (const std::string& name : unknown) list += (list.empty() ? "" : ", ") + name;
      s = status::refuse("no record names " + list + ", and no such file is in the outbox");
    }
    if (!s.ok()) return nothingremoved(s, signals);
    return call.out.write(lines).as(status::kind::ioerror);
  }
  signalstop stop(signals);
  bagrewrite rewrite(dir, stop);
  bool done = false;
  s = removeunderlock(dir, set, rewrite, signals, &lines, &done);
  if (!done) return s;
  status written = call.out.write(lines);
  return s.ok() ? written.as(status::kind::ioerror) : s;
}

}  // namespace kx
