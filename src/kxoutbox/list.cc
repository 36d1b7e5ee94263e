#include "list.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bag.h"
#include "outboxdir.h"
#include "queue.h"
#include "show.h"

namespace {

constexpr option listoptions[] = {{"--json", false}};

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

// Reads every record and writes the listed ones. Reading and writing fail
// alike: the listing is cut short, and main says so.
status listrecords(invocation& call, const outboxdir& dir, const outfile& bag, bool json) {
  jsonrecord object;
  std::string line;
  status s = eachqueued(
      dir, bag,
      [&](const bagentry& entry, bool present) {
        if (json) object.line(line, entry, present);
        else queuedline(line, entry, present);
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
  status opened = openforreading(call.system, call.args, listoptions, &line, &dir, &bag, &missing);
  if (!opened.ok() || missing) return opened;
  return listrecords(call, dir, bag, line.has("--json"));
}
