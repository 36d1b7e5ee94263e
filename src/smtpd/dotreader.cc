#include "smtpd/dotreader.h"

#include <cstring>

namespace kx {

namespace {

// What a held "." (and CR) turns out to be when no end follows: content.
constexpr std::string_view dotcr = ".\r";
constexpr std::string_view dotlf = ".\n";

}  // namespace

std::size_t dotreader::held() const {
  switch (state_) {
    case state::dot: return 1;
    case state::dotcr: return 2;
    default: return 0;
  }
}

dotreader::piece dotreader::resolveheld(std::string_view in) {
  if (state_ == state::dotcr) {
    if (in[0] == '\n') {
      state_ = state::ended;
      return {1, {}};
    }
    // The CR was a lone one: ".\r" is content, and in[0] is read after it.
    state_ = state::cr;
    return {0, dotcr};
  }
  if (in[0] == '\r') {
    if (in.size() < 2) {
      state_ = state::dotcr;
      return {1, {}};
    }
    if (in[1] == '\n') {
      state_ = state::ended;
      return {2, {}};
    }
    state_ = state::cr;
    return {1, dotcr};
  }
  if (in[0] == '\n') {
    state_ = state::mid;
    return {1, dotlf};
  }
  // Stuffing: the held "." is dropped.
  state_ = state::mid;
  return next(in);
}

dotreader::piece dotreader::next(std::string_view in) {
  if (in.empty() || state_ == state::ended) return {};
  if (state_ == state::dot || state_ == state::dotcr) return resolveheld(in);
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case state::mid: {
        const void* cr = std::memchr(p + i, '\r', n - i);
        if (cr == nullptr) return {n, in};
        i = static_cast<std::size_t>(static_cast<const char*>(cr) - p) + 1;
        state_ = state::cr;
        break;
      }
      case state::cr:
        state_ = p[i] == '\n' ? state::linestart : p[i] == '\r' ? state::cr : state::mid;
        ++i;
        break;
      case state::linestart: {
        if (p[i] != '.') {
          state_ = p[i] == '\r' ? state::cr : state::mid;
          ++i;
          break;
        }
        // A "." at a line start: the bytes after it say what it is. When
        // they have not arrived, it is held, and what came before leaves.
        std::size_t after = n - i - 1;
        if (after == 0 || (after == 1 && p[i + 1] == '\r')) {
          state_ = after == 0 ? state::dot : state::dotcr;
          return {n, in.substr(0, i)};
        }
        if (p[i + 1] == '\r' && p[i + 2] == '\n') {
          state_ = state::ended;
          return {i + 3, in.substr(0, i)};
        }
        if (p[i + 1] == '\r' || p[i + 1] == '\n') {
          // A "." next to a lone line break stays, as content.
          state_ = state::mid;
          ++i;
          break;
        }
        state_ = state::mid;
        return {i + 1, in.substr(0, i)};
      }
      case state::dot:
      case state::dotcr:
      case state::ended: return {i, in.substr(0, i)};  // not reached: handled above
    }
  }
  return {n, in};
}

}  // namespace kx
