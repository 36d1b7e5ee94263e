#include "stdmsg/addrlist.h"

#include <string>
#include <utility>

#include "stdmsg/addrpiece.h"

namespace kx {

namespace {

// What each character of a list's text is part of. Only top-level
// characters can be the list's own syntax (the commas between mailboxes,
// the angle brackets, a group's colon and semicolon); quotemark is the
// syntax of a quoted string (its quotes and backslashes), dropped when the
// string is unquoted.
enum class part { top, quotemark, quoted, comment, literal };

// Where a scan of a list's text stands.
class scanner {
 public:
  part inside() const {
    if (inquote_) return part::quoted;
    if (depth_ > 0) return part::comment;
    return inliteral_ ? part::literal : part::top;
  }

  // The part of c, a character no backslash escapes, stepping past it.
  part take(char c) {
    switch (inside()) {
      case part::quoted:
        if (c != '"') return part::quoted;
        inquote_ = false;
        return part::quotemark;
      case part::comment:
        if (c == '(') ++depth_;
        if (c == ')') --depth_;
        return part::comment;
      case part::literal:
        if (c == ']') inliteral_ = false;
        return part::literal;
      default: break;
    }
    if (c == '"') inquote_ = true;
    if (c == '(') depth_ = 1;
    if (c == '[') inliteral_ = true;
    return c == '"' ? part::quotemark : inside();
  }

 private:
  bool inquote_ = false;
  bool inliteral_ = false;
  int depth_ = 0;  // of nested comments
};

// The part of each character; *open, when given, is where a quoted string,
// comment or domain literal that the text leaves open begins (else npos).
std::vector<part> partsof(std::string_view text, std::size_t* open = nullptr) {
  std::vector<part> parts(text.size(), part::top);
  scanner scan;
  std::size_t opened = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    part inside = scan.inside();
    if (inside != part::top && text[i] == '\\' && i + 1 < text.size()) {
      parts[i] = inside == part::quoted ? part::quotemark : inside;
      parts[++i] = inside;
    } else {
      parts[i] = scan.take(text[i]);
      if (inside == part::top && scan.inside() != part::top) opened = i;
    }
  }
  if (open != nullptr) *open = scan.inside() == part::top ? std::string_view::npos : opened;
  return parts;
}

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// [begin, end) without the blanks at either end.
std::pair<std::size_t, std::size_t> trimmed(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && isblank(text[begin])) ++begin;
  while (end > begin && isblank(text[end - 1])) --end;
  return {begin, end};
}

// The pieces of a list between its top-level separators: commas outside
// angle brackets, and the colon and semicolon that enclose a group's
// members (the group's name before the colon is no piece). Sets *why, and
// returns no pieces, when no reader may read them.
std::vector<std::pair<std::size_t, std::size_t>> piecesof(std::string_view text, const std::vector<part>& parts,
                                                          std::string* why) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  auto cut = [&](std::size_t begin, std::size_t end) {
    auto piece = trimmed(text, begin, end);
    if (piece.first < piece.second) pieces.push_back(piece);
  };
  bool inangle = false;
  bool ingroup = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (parts[i] != part::top) continue;
    char c = text[i];
    if (c == '<' || c == '>') {
      inangle = c == '<';
      continue;
    }
    if (!inangle && c == ':' && ingroup) {
      *why = "holds a group inside a group (a second \":\" before the group's \";\"), which no address list has";
      return {};
    }
    bool separates = !inangle && (c == ',' || c == ':' || (c == ';' && ingroup));
    if (!separates) continue;
    if (c != ':') cut(start, i);  // a group's name is no mailbox
    if (c != ',') ingroup = c == ':';
    start = i + 1;
  }
  cut(start, text.size());
  for (auto [begin, end] : pieces) {
    if (end - begin > largestpiece) {
      *why = "holds a mailbox of more than " + std::to_string(largestpiece) + " bytes";
      return {};
    }
  }
  return pieces;
}

std::size_t findtop(std::string_view text, const std::vector<part>& parts, char c, std::size_t from, std::size_t end) {
  for (std::size_t i = from; i < end; ++i) {
    if (text[i] == c && parts[i] == part::top) return i;
  }
  return end;
}

// The name and the address as written in the piece [begin, end).
void locate(std::string_view text, const std::vector<part>& parts, listedmailbox& box) {
  std::size_t lt = findtop(text, parts, '<', box.begin, box.end);
  if (lt < box.end) {
    auto name = trimmed(text, box.begin, lt);
    box.rawname = text.substr(name.first, name.second - name.first);
    auto addr = trimmed(text, lt + 1, findtop(text, parts, '>', lt + 1, box.end));
    box.rawaddr = text.substr(addr.first, addr.second - addr.first);
    return;
  }
  // A bare address: from its first to its last character that is neither
  // in a comment nor a blank between words.
  auto written = [&](std::size_t i) {
    return parts[i] != part::comment && !(parts[i] == part::top && isblank(text[i]));
  };
  std::size_t first = box.begin;
  while (first < box.end && !written(first)) ++first;
  std::size_t last = box.end;
  while (last > first && !written(last - 1)) --last;
  box.rawaddr = text.substr(first, last - first);
}

// The address as written, without the blanks and comments that may stand
// around its "@" (obsolete but valid syntax): what the reader's address should
// equal when the text was one address and nothing else.
std::string compacted(std::string_view rawaddr) {
  std::vector<part> parts = partsof(rawaddr);
  std::string addr;
  for (std::size_t i = 0; i < rawaddr.size(); ++i) {
    bool dropped = parts[i] == part::comment || (parts[i] == part::top && isblank(rawaddr[i]));
    if (!dropped) addr += rawaddr[i];
  }
  return addr;
}

// Whether nothing but blanks and comments follows the closing ">" of box,
// when it has an angle address.
bool nothingafterangle(std::string_view text, const std::vector<part>& parts, const listedmailbox& box) {
  std::size_t lt = findtop(text, parts, '<', box.begin, box.end);
  if (lt == box.end) return true;
  std::size_t gt = findtop(text, parts, '>', lt, box.end);
  if (gt == box.end) return false;
  for (std::size_t i = gt + 1; i < box.end; ++i) {
    if (parts[i] != part::comment && !isblank(text[i])) return false;
  }
  return true;
}

}  // namespace

addresslist parseaddresses(std::string_view text) {
#ifdef KXPOST_GMIME_ADDRESSES
  return parseaddresseswith(text, gmimepiece);
#else
  return parseaddresseswith(text, ownpiece);
#endif
}

addresslist parseaddresseswith(std::string_view text, piecereader read) {
  // A reader is given one piece at a time, never the whole list or a whole
  // group: GMime's parser takes time quadratic in the number of unqualified
  // addresses between commas, which a header block full of them turns into
  // minutes. For the same reason a piece with a comma of its own (inside
  // angle brackets: no one mailbox has one) is not given to it at all.
  std::size_t open = std::string_view::npos;
  std::vector<part> parts = partsof(text, &open);
  addresslist list;
  if (open != std::string_view::npos) list.unaccounted.push_back(text.substr(open));
  std::vector<std::string> addrs;
  std::vector<std::pair<std::size_t, std::size_t>> pieces = piecesof(text, parts, &list.unreadable);
  if (!list.unreadable.empty()) return {{}, true, {}, std::move(list.unreadable)};
  for (auto [begin, end] : pieces) {
    std::string_view piece = text.substr(begin, end - begin);
    bool comma = findtop(text, parts, ',', begin, end) < end;
    addrs = comma ? std::vector<std::string>() : read(piece);
    if (addrs.size() != 1) list.unaccounted.push_back(piece);
    if (addrs.size() == 1) {
      listedmailbox box{addrs[0], begin, end, {}, {}};
      locate(text, parts, box);
      bool whole = compacted(box.rawaddr) == box.addr && nothingafterangle(text, parts, box);
      if (!whole) list.unaccounted.push_back(piece);
      list.mailboxes.push_back(box);
      continue;
    }
    // Where one piece holds several addresses, only the addresses are known.
    if (addrs.size() > 1) list.placed = false;
    for (std::string& addr : addrs) list.mailboxes.push_back({std::move(addr), 0, 0, {}, {}});
  }
  if (list.placed) return list;
  for (listedmailbox& box : list.mailboxes) box = {std::move(box.addr), 0, 0, {}, {}};
  return list;
}

std::string unquotedname(std::string_view phrase) {
  std::vector<part> parts = partsof(phrase);
  std::string name;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (parts[i] != part::quotemark) name += phrase[i];
  }
  return name;
}

bool qualified(std::string_view addr) {
  std::vector<part> parts = partsof(addr);
  std::size_t at = findtop(addr, parts, '@', 0, addr.size());
  if (at + 1 >= addr.size()) return false;
  for (std::size_t i = at + 1; i < addr.size(); ++i) {
    if (addr[i] == '.' || parts[i] == part::literal) return true;
  }
  return false;
}

std::string_view localpart(std::string_view addr) {
  std::vector<part> parts = partsof(addr);
  std::size_t at = findtop(addr, parts, '@', 0, addr.size());
  while (at > 0 && parts[at - 1] == part::top && isblank(addr[at - 1])) --at;
  return addr.substr(0, at);
}

bool sameaddress(std::string_view a, std::string_view b) {
  return a.size() == b.size() && addresskey(a) == addresskey(b);
}

std::string addresskey(std::string_view addr) {
  std::string key(addr);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace kx
