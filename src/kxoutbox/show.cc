#include "show.h"

#include <algorithm>
#include <cstring>
#include <utility>

void appendlatin1(std::string& out, std::string_view bytes) {
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    out.append(bytes);
    return;
  }
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      out += byte;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}


bool readduration(std::string_view text, std::int64_t* seconds) {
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
    if (used == 0 || used == text.size()) return false;
    char unit = text[used];
    std::int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
    if (scale == 0) return false;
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
    if (shown == 0 && n == 0 && size > 1) continue;
    out += std::to_string(n);
    out += letter;
    if (++shown == 2) break;
  }
  return out;
}
