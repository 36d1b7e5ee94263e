#include "remove.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "bag.h"
#include "ini.h"
#include "interrupts.h"
#include "outboxdir.h"
#include "outboxfiles.h"
#include "rewrite.h"
#include "shown.h"

namespace {

constexpr option removeoptions[] = {{"--dry-run", false}};

struct settings {
  std::string account;
  std::map<std::string, std::int64_t> names;  // each NAME, and how many records hold it
  bool dryrun = false;
};

// The index, its marker and a rewrite's new index are never a NAME: a
// record that names one of them (a damaged or foreign one) must not make
// remove take the outbox's own files away.
bool removable(const std::string& name) {
  return plainname(name) && name != "FOLDER.BAG" && name != "FOLDER.INI" && name != newbagname &&
         name.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

status readsettings(invocation& call, settings* set) {
  commandline line;
  status s = readwithaccount(call.args, removeoptions, &line);
  if (s.ok()) s = takeaccount(&line, call, true, &set->account);
  if (s.ok() && line.operands.empty()) s = status::fail("remove needs an account folder and at least one NAME");
  if (!s.ok()) return s;
  for (const std::string& name : line.operands) {
    if (!removable(name)) return status::fail(shown(name) + " is not the name of a message file in an outbox");
    set->names[name] = 0;
  }
  set->dryrun = line.has("--dry-run");
  return {};
}

std::string counted(std::int64_t records) { return std::to_string(records) + (records == 1 ? " record" : " records"); }

// What remove does with each NAME, in words, after "removed " or "would
// remove "; and, in *unknown, the NAMEs it cannot find at all.
std::string plan(const outboxdir& dir, const settings& set, bool done, std::vector<std::string>* unknown) {
  std::string lines;
  for (const auto& [name, records] : set.names) {
    fileinfo info;
    bool present = dir.files().stat(name, &info) == 0 && info.type == filetype::regular;
    if (records == 0 && !present) {
      unknown->push_back(shown(name));
      continue;
    }
    std::string what = records == 0 ? "its file (no record named it)"
                                    : counted(records) + (present ? " and its file" : " (its file was already gone)");
    lines += std::string(done ? "removed " : "would remove ") + shown(name) + ": " + what + "\n";
  }
  return lines;
}

// The files go once the index without their records is durable; a file
// already gone is what a crash after the rewrite leaves, and not a failure.
status removefiles(const outboxdir& dir, const settings& set) {
  status s;
  for (const auto& entry : set.names) {
    syserror err = dir.files().remove(entry.first);
    if (err != 0 && err != ENOENT) {
      status failed = fileerror("remove", dir.pathof(entry.first), err);
      s = s.ok() ? failed : s.also(failed.line());
    }
  }
  if (s.ok()) return s;
  return s.also("the records are gone; kxoutbox clean or remove removes the files later").as(status::kind::ioerror);
}

// A failure before anything changed, in remove's words.
status nothingremoved(const status& s, interrupts& signals) {
  if (s.what() == status::kind::interrupted) {
    return status::of(s.what(), "interrupted by " + signals.what() + "; nothing was removed");
  }
  return s.also("nothing was removed");
}

}  // namespace

status removecommand(invocation& call) {
  interrupts signals;
  settings set;
  status s = readsettings(call, &set);
  if (!s.ok()) return s.as(status::kind::usage);
  outboxdir dir(call.system);
  s = dir.open(set.account);
  if (!s.ok()) return s.as(status::kind::noinput);

  bagrewrite rewrite(dir, signals);
  bool missing = false;
  s = rewrite.lock(&missing);
  if (s.ok() && !missing) {
    s = rewrite.read([&set](const bagentry& entry) {
      if (!entry.fielded()) return false;
      auto it = set.names.find(std::string(entry.field(bagfile)));
      if (it == set.names.end()) return false;
      ++it->second;
      return true;
    });
  }
  if (!s.ok()) return nothingremoved(s, signals);

  std::vector<std::string> unknown;
  std::string lines = plan(dir, set, !set.dryrun, &unknown);
  if (!unknown.empty()) {
    std::string list;
    for (const std::string& name : unknown) list += (list.empty() ? "" : ", ") + name;
    return status::refuse("no record names " + list + ", and no such file is in the outbox; nothing was removed");
  }
  if (set.dryrun) return call.out.write(lines).as(status::kind::ioerror);

  if (rewrite.dropped() > 0) {
    s = rewrite.commit();
    if (s.what() == status::kind::ioerror) return s;
    if (!s.ok()) return nothingremoved(s, signals);
  }
  rewrite.release();
  s = removefiles(dir, set);
  if (rewrite.dropped() > 0) flagfolder(dir);
  status written = call.out.write(lines);
  return s.ok() ? written.as(status::kind::ioerror) : s;
}
