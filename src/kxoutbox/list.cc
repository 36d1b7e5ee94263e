#include "list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bag.h"
#include "outboxdir.h"
#include "queue.h"
#include "show.h"
#include "words.h"

namespace {

constexpr option listoptions[] = {{"--json", false}, {"--wide", false}};

// Whether a field must be read before it is shown: it holds bytes that are
// not printable ASCII, or may hold encoded words.
bool needsreading(std::string_view field, bool decode) {
  return !plainascii(field) || (decode && field.find("=?") != std::string_view::npos);
}

// Scratch strings kept between records, so that reading a field costs no
// allocation once they have grown.
struct readbuffers {
  std::string decoded;
  std::string latin1;
};

// Sets *text to field as people read it: its encoded words decoded (when
// decode, and the build decodes), then its bytes read by appendtext.
// Returns whether that differs from the field's Latin-1 reading.
bool readfield(std::string_view field, bool decode, std::string* text, readbuffers& scratch) {
  text->clear();
  if (!decode || field.find("=?") == std::string_view::npos || !decodewords(field, &scratch.decoded)) {
    return appendtext(*text, field);
  }
  appendtext(*text, scratch.decoded);
  scratch.latin1.clear();
  appendlatin1(scratch.latin1, field);
  return *text != scratch.latin1;
}

// The text view's line, as queue.h lays it out. On a terminal (columns not
// 0) the widest parts are cut, each to the same width, until the line fits:
// a long recipient list gives way before a short subject does.
class textrecord {
 public:
  explicit textrecord(std::size_t columns) : columns_(columns) {}

  void line(std::string& out, const bagentry& entry, bool present) {
    readparts(entry);
    fit(columns_ == 0 ? std::string::npos : widest());
    queuedline(out, present, parts_);
  }

 private:
  void readparts(const bagentry& entry) {
    joined_.clear();
    if (entry.dated()) {
      appenddate(joined_, entry.when, ' ');
    } else {
      joined_ += entry.field(bagdate);
      joined_ += ' ';
      joined_ += entry.field(bagtime);
    }
    read(queuedwhen, joined_, false);
    read(queuedsize, entry.field(bagsize), false);
    read(queuedfile, entry.field(bagfile), false);
    read(queuedshown, entry.field(bagshown), true);
    read(queuedsubject, entry.field(bagsubject), true);
  }

  // Escapes the parts that need it, and cuts those wider than most.
  void fit(std::size_t most) {
    for (std::size_t p = 0; p < queuedparts; ++p) {
      std::size_t limit = std::max(most, queuedleast(queuedpart(p)));
      if (plain_[p] && parts_[p].width <= limit) continue;
      shown_[p].clear();
      std::size_t width = appendescaped(shown_[p], parts_[p].text, limit);
      parts_[p] = {shown_[p], width};
    }
  }

  // Sets part p to field: its bytes when they can be written as they are,
  // else its text, with the width it takes once escaped when lines are
  // cut.
  void read(std::size_t p, std::string_view field, bool decode) {
    plain_[p] = !needsreading(field, decode);
    if (plain_[p]) {
      parts_[p] = {field, field.size()};
      return;
    }
    readfield(field, decode, &texts_[p], scratch_);
    parts_[p] = {texts_[p], columns_ == 0 ? 0 : escapedwidth(texts_[p])};
  }

  // The most columns a part may take for the line to fit: npos when it
  // fits whole, else the largest width that does it when every part wider
  // than that is cut to it, and at least 1 however narrow the terminal. A
  // part is never cut below the width it is padded to: that gains nothing.
  std::size_t widest() const {
    std::array<std::size_t, queuedparts> widths{};
    std::size_t high = 1;
    for (std::size_t p = 0; p < queuedparts; ++p) {
      widths[p] = parts_[p].width;
      high = std::max(high, widths[p]);
    }
    if (queuedcolumns(widths) <= columns_) return std::string::npos;
    auto fits = [&](std::size_t most) {
      std::array<std::size_t, queuedparts> cut{};
      for (std::size_t p = 0; p < queuedparts; ++p) {
        cut[p] = std::min(widths[p], std::max(most, queuedleast(queuedpart(p))));
      }
      return queuedcolumns(cut) <= columns_;
    };
    std::size_t low = 1;
    while (low < high) {
      std::size_t middle = low + (high - low + 1) / 2;
      if (fits(middle)) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  std::size_t columns_;
  std::array<queuedtext, queuedparts> parts_{};
  std::array<bool, queuedparts> plain_{};       // the part is its field's bytes, written as they are
  std::array<std::string, queuedparts> texts_;  // a part's text, when it is not
  std::array<std::string, queuedparts> shown_;  // a part escaped or cut, as written
  std::string joined_;                          // the date and time, read or as they stand
  readbuffers scratch_;
};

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
    appendtexts(out, entry);
    out += '\n';
  }

 private:
  // Adds the textkeys that apply at the end of the object in out.
  void appendtexts(std::string& out, const bagentry& entry) {
    for (const auto& [field, key] : textkeys) {
      if (!needsreading(entry.field(field), true) || !readfield(entry.field(field), true, &text_, scratch_)) continue;
      out.pop_back();
      out += ",\"";
      out += key;
      out += "\":";
      out += nlohmann::ordered_json(text_).dump();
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
  textrecord text(columns);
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

status listcommand(invocation& call) {
  commandline line;
  outboxdir dir(call.system);
  outfile bag;
  bool missing = false;
  status opened = openforreading(call.args, listoptions, &line, &dir, &bag, &missing);
  if (!opened.ok() || missing) return opened;
  bool json = line.has("--json");
  std::size_t columns = 0;
  if (!json && !line.has("--wide") && call.system.terminal(1)) columns = std::max(call.system.columns(1), 0);
  return listrecords(call, dir, bag, json, columns);
}
