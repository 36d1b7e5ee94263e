#include "mbox.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view separator = "From ";
// The most ">" passed on in one piece.
constexpr std::uint64_t quotechunk = 4096;

}  // namespace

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
    if (whole && quotes_ == 0 && (heldempty_ || at_ == where::before)) {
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
