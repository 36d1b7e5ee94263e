#include "kxoutbox/list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/bag.h"
#include "core/outboxdir.h"
#include "core/queue.h"
#include "core/textline.h"
#include "core/words.h"
#include "kxoutbox/show.h"

namespace kx {

namespace {

constexpr option listoptions[] = {{"--json", false}, {"--wide", false}};

// The JSON keys that give a text field as people read it, where that
// differs from its bytes.
constexpr std::pair<bagfield, std::string_view> textkeys[] = {
    {bagsubject, "subject_text"}, {bagshown, "shown_text"}, {bagfromname, "fromname_text"}};

// One object, kept between records: its keys stay in place, and each value
// is rewritten where it is, so that a record costs no allocation.
class jsonrecord {
 public:
  jsonrecord() {
    for (std::string_view name : bagfieldnames) object_[std::string(name)] = "";
    object_["present"] = false;
    object_["filed"] = nullptr;
  }
  jsonrecord(const jsonrecord&) = delete;
  jsonrecord& operator=(const jsonrecord&) = delete;

  void line(std::string& out, const bagentry& entry, bool present) {
    auto it = object_.begin();
    unsigned eightbit = 0;  // a bit for each field with a byte of 0x80 or above
    for (std::size_t f = 0; f < bagfields; ++f) {
      auto& text = (it++).value().get_ref<std::string&>();
      text.clear();
      eightbit |= unsigned{appendlatin1(text, entry.fields[f])} << f;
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
    appendtexts(out, entry, eightbit);
    out += '\n';
  }

 private:
  // Adds the textkeys that apply at the end of the object in out. Only a
  // field with 8-bit bytes or "=?" can read otherwise than as Latin-1.
  void appendtexts(std::string& out, const bagentry& entry, unsigned eightbit) {
    for (const auto& [field, key] : textkeys) {
      std::string_view bytes = entry.field(field);
      if ((eightbit & (1U << field)) == 0 && bytes.find("=?") == std::string_view::npos) continue;
      if (!readfield(bytes, decodewords, &text_, scratch_)) continue;
      out.pop_back();
      out += ",\"";
      out += key;
      out += "\":";
      appendjsonstring(out, text_);
      out += '}';
    }
  }

  nlohmann::ordered_json object_;
  std::string text_;
  readbuffers scratch_;
};

// Reads every record and writes the listed ones. Reading and writing fail
// alike: the listing is cut short, and main says so.
status listrecords(invocation& call, const outboxdir& dir, const outfile& bag, bool json, std::size_t columns) {
  jsonrecord object;
  textline text(columns, decodewords);
  std::string line;
  status s = eachqueued(
      dir, bag,
      [&](const bagentry& entry, bool present) {
        if (json) object.line(line, entry, present);
        else text.line(line, entry, present);
        return call.out.write(line);
      },
      [&](const bagentry& entry, std::size_t limit) {
        std::fprintf(stderr, "%s: record %lld (byte %lld) of [%s] not listed: %s\n", call.self,
                     static_cast<long long>(entry.number), static_cast<long long>(entry.offset), bag.path().c_str(),
                     faultsinwords(entry.faults, limit).c_str());
      });
  return s.ok() ? status() : s.as(status::kind::ioerror);
}

}  // namespace

outcome listcommand(invocation& call) {
  commandline line;
  outboxdir dir(call.system);
  outfile bag;
  bool missing = false;
  outcome opened = openforreading(call, listoptions, &line, &dir, &bag, &missing);
  if (!opened.ok() || missing) return opened;
  bool json = line.has("--json");
  std::size_t columns = 0;
  if (!json && !line.has("--wide") && call.system.terminal(1)) columns = std::max(call.system.columns(1), 0);
  return listrecords(call, dir, bag, json, columns);
}

}  // namespace kx
