#include "addrdiff.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "stdmsg/addrpiece.h"

namespace kx {

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool sameview(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

// The mailboxes whose pieces the list accepts: placed, and not unaccounted.
std::vector<const listedmailbox*> accepted(std::string_view text, const addresslist& list) {
  std::vector<const listedmailbox*> boxes;
  if (!list.placed) return boxes;
  for (const listedmailbox& box : list.mailboxes) {
    std::string_view piece = text.substr(box.begin, box.end - box.begin);
    auto same = [&](std::string_view u) { return sameview(u, piece); };
    if (std::none_of(list.unaccounted.begin(), list.unaccounted.end(), same)) boxes.push_back(&box);
  }
  return boxes;
}

}  // namespace

std::string addrdifference(std::string_view text) {
  addresslist own = parseaddresseswith(text, ownpiece);
  addresslist gmime = parseaddresseswith(text, gmimepiece);
  if (own.unreadable != gmime.unreadable) return "unreadable differs: " + escaped(text);
  if (!own.placed) return "the own reader found several addresses in one piece: " + escaped(text);
  // Each piece the own reader accepts is read by the GMime path on its own:
  // a piece holds no top-level separator, so it is read alone as it is in
  // its list (where GMime's list is unplaced, that is the only way to tell).
  for (const listedmailbox* box : accepted(text, own)) {
    std::string_view piece = text.substr(box->begin, box->end - box->begin);
    addresslist alone = parseaddresseswith(piece, gmimepiece);
    std::vector<const listedmailbox*> read = accepted(piece, alone);
    if (read.size() != 1 || !alone.unaccounted.empty()) {
      return "the own reader accepts what the GMime path refuses: " + escaped(piece);
    }
    if (read[0]->addr != box->addr) {
      return "the readers read different addresses, " + escaped(box->addr) + " and " + escaped(read[0]->addr) + ": " +
             escaped(piece);
    }
  }
  return {};
}

}  // namespace kx
