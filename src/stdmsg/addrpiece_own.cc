// The suite's own reader of a mailbox, for builds without GMime. It reads
// forward through the piece once, with no recursion (comments nest by a
// count), and accepts only what it can read whole: a piece with anything
// left over is no mailbox.
#include <cstring>

#include "stdmsg/addrpiece.h"

namespace kx {

namespace {

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether c is a control byte: those can become structure where the text
// is written again, so no part of a mailbox may hold one (a tab is a
// blank).
bool iscontrol(char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; }

bool is8bit(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// RFC 5322's atext; 8-bit bytes only in display names (RFC 6532 allows
// them in addresses too, but GMime turns them into UTF-8 there).
bool isatext(char c, bool eightbit) {
  if (is8bit(c)) return eightbit;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Whether a label of domain is an internationalized one ("xn--"): GMime
// turns those into UTF-8, so that the address it reads is not the one
// written and the GMime path refuses it. The own reader refuses it too,
// every case of "xn--" alike.
bool punycode(std::string_view domain) {
  for (std::size_t at = 0; at < domain.size();) {
    std::string_view label = domain.substr(at, domain.find('.', at) - at);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    at += label.size() + 1;
  }
  return false;
}

// Where the reading of a piece stands. Each step either moves past what it
// read and returns true, or returns false: a caller that has another way
// to read the text starts again from a copy.
class reader {
 public:
  explicit reader(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }

  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // Blanks and comments, nested ones included; false (taking nothing of
  // it) when a comment is left open or holds a control byte (a line break
  // among them: only blanks between words may be what unfolding left).
  bool cfws() {
    while (at_ < text_.size()) {
      if (isblank(text_[at_])) {
        ++at_;
      } else if (text_[at_] == '(') {
        if (!comment()) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // A run of atext, appended to *out.
  bool atom(bool eightbit, std::string* out) {
    std::size_t begin = at_;
    while (at_ < text_.size() && isatext(text_[at_], eightbit)) ++at_;
    out->append(text_.substr(begin, at_ - begin));
    return at_ > begin;
  }

  // Atoms joined by single dots, nothing between them.
  bool dotatom(std::string* out) {
    if (!atom(false, out)) return false;
    while (take('.')) {
      *out += '.';
      if (!atom(false, out)) return false;
    }
    return true;
  }

  // A quoted string as written, quotes and backslashes kept. Where it
  // cannot be read, nothing is taken.
  bool quoted(bool eightbit, std::string* out) {
    std::size_t begin = at_;
    if (!take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_];
      if (c == '\\') c = ++at_ < text_.size() ? text_[at_] : '\0';
      if (iscontrol(c) || c == '\r' || c == '\n' || (is8bit(c) && !eightbit)) return backto(begin);
      ++at_;
    }
    if (!take('"')) return backto(begin);
    out->append(text_.substr(begin, at_ - begin));
    return true;
  }

  // "[" dtext... "]": no blanks inside (GMime drops them, so that the
  // address read would not be the one written), no backslashes.
  bool literal(std::string* out) {
    std::size_t begin = at_;
    if (!take('[')) return false;
    while (at_ < text_.size() && text_[at_] != ']') {
      char c = text_[at_];
      if (c <= ' ' || c >= 0x7f || c == '[' || c == '\\') return backto(begin);
      ++at_;
    }
    if (at_ == begin + 1 || !take(']')) return backto(begin);
    out->append(text_.substr(begin, at_ - begin));
    return true;
  }

  // A display name, which may be missing: words (atoms or quoted strings)
  // with blanks, comments and, after the first word, dots between them.
  // False only for a comment it cannot read.
  bool phrase() {
    std::string ignored;
    bool words = false;
    while (true) {
      if (!cfws()) return false;
      if (!(quoted(true, &ignored) || atom(true, &ignored) || (words && take('.')))) return true;
      words = true;
    }
  }

  // local-part ["@" domain], comments and blanks around each; the address
  // without them in *out.
  bool mailaddress(std::string* out) {
    if (!cfws() || !(quoted(false, out) || dotatom(out)) || !cfws()) return false;
    if (!take('@')) return true;  // a local part alone, as GMime reads it
    *out += '@';
    if (!cfws()) return false;
    if (literal(out)) return cfws();
    std::size_t domain = out->size();
    return dotatom(out) && !punycode(std::string_view(*out).substr(domain)) && cfws();
  }

 private:
  bool backto(std::size_t at) {
    at_ = at;
    return false;
  }

  bool comment() {
    std::size_t begin = at_;
    int depth = 0;
    do {
      if (at_ == text_.size()) return backto(begin);
      char c = text_[at_++];
      if (c == '\\') c = at_ < text_.size() ? text_[at_++] : '\0';
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
      if (iscontrol(c)) return backto(begin);
    } while (depth > 0);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A name, then the address in angle brackets, with comments and blanks around.
bool nameaddr(reader r, std::string* addr) {
  if (!r.phrase() || !r.cfws() || !r.take('<')) return false;
  return r.mailaddress(addr) && r.take('>') && r.cfws() && r.done();
}

bool bareaddr(reader r, std::string* addr) { return r.mailaddress(addr) && r.done(); }

}  // namespace

std::vector<std::string> ownpiece(std::string_view piece) {
  std::string addr;
  if (bareaddr(reader(piece), &addr)) return {addr};
  addr.clear();
  if (nameaddr(reader(piece), &addr)) return {addr};
  return {};
}

}  // namespace kx
