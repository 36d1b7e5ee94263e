#include "kxoutbox/list.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "folder/bag.h"
#include "kxoutbox/outboxfiles.h"
#include "kxoutbox/show.h"
#include "outboxdir.h"

namespace {

constexpr option listoptions[] = {{"--json", false}};

// Appends a field shown, padded with spaces to at least width columns.
void appendpadded(std::string& line, std::string_view field, std::size_t width, bool right) {
  std::size_t size = shownsize(field);
  std::size_t pad = size < width ? width - size : 0;
  if (right) line.append(pad, ' ');
  appendshown(line, field);
  if (!right) line.append(pad, ' ');
}

void textline(std::string& line, const bagentry& entry, bool present) {
  line.clear();
  line += present ? "  " : "! ";
  if (entry.dated()) {
    appenddate(line, entry.when, ' ');
  } else {
    appendshown(line, entry.field(bagdate));
    line += ' ';
    appendshown(line, entry.field(bagtime));
  }
  line += ' ';
  appendpadded(line, entry.field(bagsize), 6, true);
  line += "  ";
  appendpadded(line, entry.field(bagfile), 8, false);
  line += "  ";
  appendshown(line, entry.field(bagshown));
  line += "  ";
  appendshown(line, entry.field(bagsubject));
  line += '\n';
}

// One object, kept between records: its keys stay in place, and each value
// is rewritten where it is, so that a record costs no allocation.
class jsonrecord {
 public:
  jsonrecord() {
    for (std::string_view name : bagfieldnames) object_[std::string(name)] = "";
    object_["present"] = false;
    object_["filed"] = nullptr;
  }

  void line(std::string& out, const bagentry& entry, bool present) {
    auto it = object_.begin();
    for (std::string_view field : entry.fields) {
      auto& text = (it++).value().get_ref<std::string&>();
      text.clear();
      appendlatin1(text, field);
    }
    (it++).value() = present;
    nlohmann::ordered_json& filed = it.value();
    if (entry.dated()) {
      if (!filed.is_string()) filed = "";
      auto& text = filed.get_ref<std::string&>();
      text.clear();
      appenddate(text, entry.when, 'T');
    } else {
      filed = nullptr;
    }
    out = object_.dump();
    out += '\n';
  }

 private:
  nlohmann::ordered_json object_;
};

// Reads every record and writes the listed ones.
outcome listrecords(invocation& call, const outboxdir& dir, const outfile& bag, bool json) {
  // The index's length first, then the files: see messagefiles::holds.
  off_t listedat = 0;
  status s = bag.length(&listedat);
  messagefiles files;
  if (s.ok()) s = files.read(dir);
  if (!s.ok()) return outcome::failed(stop::reading, s);

  bagreader reader(bag.fd(), bag.path());
  bagentry entry;
  jsonrecord object;
  std::string line;
  for (bool got = true;;) {
    s = reader.next(&entry, &got);
    if (!s.ok()) return outcome::failed(stop::reading, s);
    if (!got) return {};
    if (!entry.fielded()) {
      std::fprintf(stderr, "%s: record %lld (byte %lld) of [%s] not listed: %s\n", call.self,
                   static_cast<long long>(entry.number), static_cast<long long>(entry.offset), bag.path().c_str(),
                   faultsinwords(entry.faults, reader.limit()).c_str());
      continue;
    }
    bool present = files.holds(dir, entry.field(bagfile), entry.offset + entry.length, listedat);
    if (json) {
      object.line(line, entry, present);
    } else {
      textline(line, entry, present);
    }
    s = call.out.write(line);
    if (!s.ok()) return outcome::failed(stop::writing, s);
  }
}

}  // namespace

outcome listcommand(invocation& call) {
  commandline line;
  outboxdir dir;
  outfile bag;
  bool missing = false;
  outcome opened = openforreading(call.args, listoptions, &line, &dir, &bag, &missing);
  if (opened.at != stop::done || missing) return opened;
  return listrecords(call, dir, bag, line.has("--json"));
}
