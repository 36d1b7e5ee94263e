#include "shown.h"

#include <cstdint>
#include <cstring>

namespace {

bool control(char byte) {
  auto c = static_cast<unsigned char>(byte);
  return c < 0x20 || c == 0x7F;
}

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
    out += hex[c >> 4];
    out += hex[c & 0xF];
    start = i + 1;
  }
  out.append(bytes.substr(start));
}

std::string shown(std::string_view bytes) {
  std::string out;
  appendshown(out, bytes);
  return out;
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
