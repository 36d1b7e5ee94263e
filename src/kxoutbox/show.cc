#include "kxoutbox/show.h"

#include <cstdio>
#include <utility>

void appendshown(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out.append(bytes.substr(start, i - start));
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
    start = i + 1;
  }
  out.append(bytes.substr(start));
}

void appendlatin1(std::string& out, std::string_view bytes) {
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

void appenddate(std::string& out, const std::tm& when, char between) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", 1900 + when.tm_year, when.tm_mon + 1,
                        when.tm_mday, between, when.tm_hour, when.tm_min, when.tm_sec);
  out.append(text, static_cast<std::size_t>(n));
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
