#include "kxpost/header.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kx {

namespace {

enum class kind { from, to, cc, bcc, subject, mailer, other };

kind kindof(std::string_view line) {
  // Tried in this order; the first keyword that matches decides.
  static constexpr std::pair<std::string_view, kind> keywords[] = {
      {"From:", kind::from}, {"To:", kind::to},           {"Cc:", kind::cc},
      {"Bcc:", kind::bcc},   {"Subject:", kind::subject}, {"X-mailer:", kind::mailer},
  };
  for (const auto& [word, k] : keywords) {
    if (line.substr(0, word.size()) == word) return k;
  }
  return kind::other;
}

std::string_view withoutlf(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// The keyword and the one character after it (taken to be a blank, whatever
// it is) are skipped; a line with nothing past them sets nothing. The LF
// that ended the line is the writer's to write again.
void takevalue(std::string_view line, std::size_t offset, std::optional<std::string>& value) {
  if (line.size() > offset) value = std::string(withoutlf(line.substr(offset)));
}

bool isblank(char c) { return c == ' ' || c == '\t'; }

// "To: Name <address>" sets both; a bare "To: address" sets only the address,
// leaving a name from an earlier To line in place. A line
// with more than blanks after its ">" (a list such as "Bob <b@x>, Carol
// <c@x>") is taken whole, as a bare one, so that no recipient is lost.
void taketo(std::string_view line, msginfo& info) {
  if (line.size() < 4) return;  // "To:" as the input's last bytes: no value part
  std::string_view value = line.substr(4);
  std::size_t lt = value.find('<');
  std::size_t gt = lt == std::string_view::npos ? lt : value.find('>', lt + 1);
  bool onemailbox =
      gt == std::string_view::npos || value.find_first_not_of(" \t\r\n", gt + 1) == std::string_view::npos;
  if (lt == std::string_view::npos || !onemailbox) {
    info.toaddr = std::string(withoutlf(value));
    return;
  }
  std::string_view inside = value.substr(lt + 1);
  info.toaddr = std::string(gt == std::string_view::npos ? withoutlf(inside) : inside.substr(0, gt - lt - 1));
  std::string_view name = value.substr(0, lt);
  if (!name.empty() && isblank(name.back())) name.remove_suffix(1);
  if (!name.empty()) info.toname = std::string(name);
}

}  // namespace

bool takeheader(std::string_view line, msginfo& info) {
  switch (kindof(line)) {
    case kind::to: taketo(line, info); break;
    case kind::cc: takevalue(line, 4, info.cc); break;
    case kind::bcc: takevalue(line, 5, info.bcc); break;
    case kind::subject: takevalue(line, 9, info.subject); break;
    case kind::mailer: return true;
    case kind::from:
    case kind::other: break;
  }
  return false;
}

bool keepsline(std::string_view start) {
  kind k = kindof(start.substr(0, keywordspan));
  return k == kind::to || k == kind::cc || k == kind::bcc || k == kind::subject;
}

status readheader(crlfreader& in, msginfo& info, bool* ended) {
  std::string line;
  bool keep = true;
  *ended = false;
  for (;;) {
    status s = in.fill();
    if (!s.ok()) return s;
    std::string_view block = in.data();
    if (block.empty()) break;
    const char* lf = static_cast<const char*>(std::memchr(block.data(), '\n', block.size()));
    std::size_t take = lf ? static_cast<std::size_t>(lf - block.data()) + 1 : block.size();
    if (keep) line.append(block.data(), take);
    in.consume(take);
    if (keep && line.size() >= keywordspan) keep = keepsline(line);
    if (!keep) line.resize(std::min(line.size(), keywordspan));
    if (lf == nullptr) continue;
    if (takeheader(line, info)) {
      *ended = true;
      return {};
    }
    line.clear();
    keep = true;
  }
  // The input's last line, when it had no line break, is a line too.
  *ended = !line.empty() && takeheader(line, info);
  return {};
}

}  // namespace kx
