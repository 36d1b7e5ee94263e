#include "kxoutbox/mbox.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kx {

namespace {

constexpr std::string_view separator = "From ";
// The most ">" passed on in one piece.
constexpr std::uint64_t quotechunk = 4096;
// The longest line looked at as a possible separator: far more than any
// sender and date take, and what keeps memory bounded for a long line of
// text that begins "From ".
constexpr std::size_t separatorlimit = 1024;

bool isblank(char c) { return c == ' ' || c == '\t'; }
bool isdigit(char c) { return c >= '0' && c <= '9'; }

bool alldigits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), isdigit);
}

bool isweekday(std::string_view s) {
  constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return std::find(days.begin(), days.end(), s) != days.end();
}

bool ismonth(std::string_view s) {
  constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::find(months.begin(), months.end(), s) != months.end();
}

// HH:MM or HH:MM:SS.
bool istime(std::string_view s) {
  if (s.size() != 5 && s.size() != 8) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool colon = i % 3 == 2;
    if (colon ? s[i] != ':' : !isdigit(s[i])) return false;
  }
  return true;
}

// +0100, -0800, or a name in capitals (UTC, CEST).
bool iszone(std::string_view s) {
  if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) return alldigits(s.substr(1), 4, 4);
  if (s.empty() || s.size() > 5) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The blank-separated words of text, at most max of them; more than max
// leaves *n at max + 1.
template <std::size_t max>
void splitwords(std::string_view text, std::array<std::string_view, max>* words, std::size_t* n) {
  *n = 0;
  for (std::size_t at = 0;;) {
    while (at < text.size() && isblank(text[at])) ++at;
    if (at == text.size()) return;
    std::size_t end = at;
    while (end < text.size() && !isblank(text[end])) ++end;
    if (*n == max) {
      ++*n;
      return;
    }
    (*words)[(*n)++] = text.substr(at, end - at);
    at = end;
  }
}

}  // namespace

bool isseparator(std::string_view line) {
  if (line.substr(0, separator.size()) != separator) return false;
  if (line.size() == separator.size() || isblank(line[separator.size()])) return false;  // no sender
  std::array<std::string_view, 8> w;
  std::size_t n = 0;
  splitwords(line.substr(separator.size()), &w, &n);
  // w[0] is the sender; the date follows: 5 words, or 6 with a zone.
  if (n != 6 && n != 7) return false;
  std::size_t year = 5;
  if (n == 7) {
    bool zonebefore = iszone(w[5]) && alldigits(w[6], 4, 4);
    bool zoneafter = alldigits(w[5], 4, 4) && iszone(w[6]);
    if (!zonebefore && !zoneafter) return false;
    year = zonebefore ? 6 : 5;
  }
  return isweekday(w[1]) && ismonth(w[2]) && alldigits(w[3], 1, 2) && istime(w[4]) && alldigits(w[year], 4, 4);
}

// Makes input available; at the end of input in_.data() is empty.
status mboxreader::ensure() { return in_.data().empty() ? in_.fill() : status(); }

// At the start of a line of an mbox: reads the ">" it begins with and as
// much of "From " as follows, which is all a decision needs, and decides.
// An empty line is held until the next line shows whether it is part of a
// separator.
status mboxreader::takeline() {
  for (;;) {
    quotes_ = 0;
    from_.clear();
    for (;;) {
      status s = ensure();
      if (!s.ok()) return s;
      std::string_view data = in_.data();
      if (data.empty()) break;
      char c = data[0];
      if (from_.empty() && c == '>') {
        ++quotes_;
      } else if (c == separator[from_.size()]) {
        from_ += c;
      } else {
        break;
      }
      in_.consume(1);
      if (from_.size() == separator.size()) break;
    }
    std::string_view rest = in_.data();
    bool whole = from_.size() == separator.size();
    if (rest.empty() && from_.empty() && quotes_ == 0) {
      at_ = where::atend;  // an empty line that ends the input goes with it
      heldempty_ = false;
      return {};
    }
    bool first = at_ == where::before;
    if (whole && quotes_ == 0 && heldempty_ && !first) {
      status s = readrestofline();
      if (!s.ok()) return s;
    }
    if (whole && quotes_ == 0 && (first || (heldempty_ && from_.size() < separatorlimit && isseparator(from_)))) {
      at_ = where::atfrom;
      heldempty_ = false;
      from_.clear();
      return {};
    }
    if (from_.empty() && quotes_ == 0 && rest[0] == '\n') {
      in_.consume(1);
      emptyout_ = heldempty_;
      heldempty_ = true;
      if (emptyout_) {
        at_ = where::linestart;
        return {};
      }
      continue;
    }
    if (whole && quotes_ > 0) --quotes_;
    emptyout_ = heldempty_;
    heldempty_ = false;
    at_ = where::inline_;
    return {};
  }
}

// After "From " at the start of a line that follows an empty one: reads the
// rest of the line into from_, up to separatorlimit bytes, leaving its line
// break to whatever takes the line next.
status mboxreader::readrestofline() {
  for (;;) {
    status s = ensure();
    if (!s.ok()) return s;
    std::string_view data = in_.data();
    if (data.empty()) return {};
    std::size_t room = separatorlimit - std::min(separatorlimit, from_.size());
    std::size_t lf = data.substr(0, room).find('\n');
    std::size_t take = lf == std::string_view::npos ? std::min(room, data.size()) : lf;
    from_.append(data.substr(0, take));
    in_.consume(take);
    if (lf != std::string_view::npos || from_.size() >= separatorlimit) return {};
  }
}

// Passes over the rest of a From line.
status mboxreader::skipline() {
  for (;;) {
    status s = ensure();
    if (!s.ok()) return s;
    std::string_view data = in_.data();
    if (data.empty()) return {};
    std::size_t lf = data.find('\n');
    in_.consume(lf == std::string_view::npos ? data.size() : lf + 1);
    if (lf != std::string_view::npos) return {};
  }
}

status mboxreader::nextmessage(bool* more) {
  *more = false;
  if (at_ == where::before) {
    status s = ensure();
    if (s.ok() && !in_.data().empty() && in_.data()[0] != separator[0]) {
      at_ = where::inline_;  // not an mbox
      *more = true;
      return {};
    }
    if (s.ok()) s = takeline();
    if (!s.ok()) return s;
    if (at_ != where::atfrom) {
      // Not an mbox: one message, passed on as it is, starting with what
      // was read of it.
      *more = at_ != where::atend;
      return {};
    }
    mbox_ = true;
  }
  std::string_view rest;
  while (at_ != where::atfrom && at_ != where::atend) {
    status s = piece(&rest);
    if (!s.ok()) return s;
  }
  if (at_ == where::atend) return {};
  status s = skipline();
  if (!s.ok()) return s;
  at_ = where::linestart;
  *more = true;
  return {};
}

status mboxreader::piece(std::string_view* text) {
  *text = {};
  if (emptyout_) {
    emptyout_ = false;
    *text = "\n";
    return {};
  }
  if (quotes_ > 0) {
    std::uint64_t n = std::min(quotes_, quotechunk);
    quotes_ -= n;
    piece_.assign(n, '>');
    *text = piece_;
    return {};
  }
  if (!from_.empty()) {
    piece_.swap(from_);
    from_.clear();
    *text = piece_;
    return {};
  }
  for (;;) {
    switch (at_) {
      case where::before:
      case where::atfrom:
      case where::atend: return {};
      case where::linestart: {
        status s = takeline();
        if (!s.ok()) return s;
        if (at_ == where::inline_ || emptyout_) return piece(text);
        continue;
      }
      case where::inline_: {
        status s = ensure();
        if (!s.ok()) return s;
        std::string_view data = in_.data();
        if (data.empty()) {
          at_ = where::atend;
          return {};
        }
        std::size_t lf = mbox_ ? data.find('\n') : std::string_view::npos;
        std::size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
        *text = data.substr(0, take);
        in_.consume(take);
        if (lf != std::string_view::npos) at_ = where::linestart;
        return {};
      }
    }
  }
}

}  // namespace kx
