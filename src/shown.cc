/*
 * Finds control bytes (values below 0x20, and 0x7F) and shows each one as a four-character \xHH
 * escape, leaving every other byte as it is. anycontrol is the fast test that lets byte strings
 * without control bytes be copied whole, and shownsize gives the exact length that appendshown
 * produces.
 */
#include "shown.h"

#include <cstdint>
#include <cstring>

namespace {

bool control(char byte) {
  auto c = static_cast<unsigned char>(byte);
  return c < 0x20 || c == 0x7F;
}

}  // namespace

// Eight bytes at a time, as most fields hold none and are then appended
// whole.
bool anycontrol(std::string_view bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, bytes.data() + i, 8);
    std::uint64_t del = x ^ (0x7F * ones);
    // Per eight-byte word, the left term flags a byte below 0x20 and the right term a byte equal
    // to 0x7F (del is zero there); bytes with the high bit set are cleared by ~x and never count.
    if ((((x - 0x20 * ones) & ~x) | ((del - ones) & ~del)) & high) return true;
  }
  for (; i < bytes.size(); ++i) {
    if (control(bytes[i])) return true;
  }
  return false;
}

std::size_t shownsize(std::string_view bytes) {
  if (!anycontrol(bytes)) return bytes.size();
  std::size_t n = bytes.size();
  // Each control byte grows by three, so "a\nb" gives 3 + 3 = 6 for "a\x0Ab".
  for (char c : bytes) n += control(c) ? 3 : 0;
  return n;
}

void appendshown(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!anycontrol(bytes)) {
    out.append(bytes);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (!control(bytes[i])) continue;
    out.append(bytes.substr(start, i - start));
    out += "\\x";
    // High nibble first: 0x1B appends "1" then "B".
    out += hex[c >> 4];
    out += hex[c & 0xF];
    start = i + 1;
  }
  // Appends the bytes after the last control byte, or nothing if it ended the string.
  out.append(bytes.substr(start));
}

std::string shown(std::string_view bytes) {
  std::string out;
  appendshown(out, bytes);
  return out;
}
