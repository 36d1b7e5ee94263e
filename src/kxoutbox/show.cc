/*
 * Writes record fields as JSON strings and converts between durations written like "1d12h" and
 * counts of seconds, both ways. The three functions share no state: appendjsonstring serves JSON
 * output, readduration reads option values, and ageinwords shows a file's age.
 */
#include "kxoutbox/show.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/width.h"

namespace kx {

namespace {

// The letter that follows the backslash in JSON's short escape of c, or 0.
char jsonescape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

void appendjsonstring(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes at or above 0x20, other than quote and backslash, are not copied one by one: they are
    // appended later as one run from start, so a field with nothing to escape costs a single
    // append at the end.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(start, i - start));
    start = i + 1;
    out += '\\';
    if (char letter = jsonescape(c); letter != 0) {
      out += letter;
    } else {
      out += "u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  out.append(text.substr(start));
  out += '"';
}

bool readduration(std::string_view text, std::int64_t* seconds) {
  // A hundred 366-day years, 3,162,240,000 seconds. Checking n and the running total against it at
  // each step keeps every product and sum far inside int64.
  constexpr std::int64_t most = std::int64_t{100} * 366 * 86400;
  if (text.empty()) return false;
  std::int64_t total = 0;
  while (!text.empty()) {
    std::int64_t n = 0;
    std::size_t used = 0;
    for (; used < text.size() && text[used] >= '0' && text[used] <= '9'; ++used) {
      n = n * 10 + (text[used] - '0');
      if (n > most) return false;
    }
    // Each part needs digits and then a unit letter: "h" fails with no digits, and "12" fails
    // because the digits reach the end with no unit after them.
    if (used == 0 || used == text.size()) return false;
    char unit = text[used];
    std::int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
    if (scale == 0) return false;
    // For "1d12h" this adds 86400 and then 43200, giving 129600.
    total += n * scale;
    if (total > most) return false;
    text.remove_prefix(used + 1);
  }
  *seconds = total;
  return true;
}

std::string ageinwords(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  static constexpr std::pair<std::int64_t, char> units[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}};
  std::string out;
  int shown = 0;
  for (const auto& [size, letter] : units) {
    std::int64_t n = seconds / size;
    seconds %= size;
    // Leading zero units are skipped, but seconds are always shown, so 0 gives "0s". Once a unit
    // is shown, the next one is shown even when it is zero: 3600 gives "1h0m" and 3700 gives
    // "1h1m".
    if (shown == 0 && n == 0 && size > 1) continue;
    out += std::to_string(n);
    out += letter;
    if (++shown == 2) break;
  }
  return out;
}

}  // namespace kx
