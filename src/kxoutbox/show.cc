#include "kxoutbox/show.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Two decimal digits of n (0 to 99) at *at; by table, as snprintf took
// half the time of a listing.
void puttwo(char*& at, int n) {
  static constexpr char pairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  std::memcpy(at, pairs + std::size_t{2} * (static_cast<unsigned>(n) % 100), 2);
  at += 2;
}

}  // namespace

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

void appenddate(std::string& out, const std::tm& when, char between) {
  int year = 1900 + when.tm_year;
  if (year < 0 || year > 9999) {
    out += std::to_string(year);
  } else {
    char text[4];
    char* at = text;
    puttwo(at, year / 100);
    puttwo(at, year % 100);
    out.append(text, 4);
  }
  char text[15];
  char* at = text;
  *at++ = '-';
  puttwo(at, when.tm_mon + 1);
  *at++ = '-';
  puttwo(at, when.tm_mday);
  *at++ = between;
  puttwo(at, when.tm_hour);
  *at++ = ':';
  puttwo(at, when.tm_min);
  *at++ = ':';
  puttwo(at, when.tm_sec);
  out.append(text, sizeof text);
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
