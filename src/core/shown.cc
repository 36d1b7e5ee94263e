#include "core/shown.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/width.h"

namespace kx {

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

// The UTF-8 sequence bytes start with: its length, and the character in *c;
// 0 when they start with none (a stray byte, a sequence cut short, a longer
// form than needed, a surrogate, past U+10FFFF).
std::size_t readutf8(std::string_view bytes, char32_t* c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n == 1) {
    *c = lead;
    return lead < 0x80 ? 1 : 0;
  }
  if (lead > 0xF4 || bytes.size() < n) return 0;
  char32_t value = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return n;
}

bool bidicontrol(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool controlchar(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidicontrol(c); }

// What one character of valid UTF-8 text becomes on a terminal.
struct unit {
  std::size_t length;  // its bytes in the text
  std::size_t width;   // the columns it takes, escaped or not
  bool escaped;
  char32_t c;
};

unit nextunit(std::string_view text) {
  char32_t c = 0;
  std::size_t n = readutf8(text, &c);
  if (n == 0) {  // not valid UTF-8 after all: the byte as Latin-1
    c = static_cast<unsigned char>(text[0]);
    n = 1;
  }
  if (controlchar(c)) return {n, c < 0x100 ? std::size_t{4} : std::size_t{6}, true, c};
  return {n, static_cast<std::size_t>(columnsof(c)), false, c};
}

void appendescape(std::string& out, char32_t c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += c < 0x100 ? "\\x" : "\\u";
  for (int shift = c < 0x100 ? 4 : 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

// Whether a byte is 0x80 or above; eight at a time, the last word
// overlapping the one before it, as JSON reads every field with this.
bool anyhigh(std::string_view bytes) {
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  if (bytes.size() < 8) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  }
  std::uint64_t seen = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, bytes.data() + std::min(at, bytes.size() - 8), 8);
    seen |= x;
  }
  return (seen & high) != 0;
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

// Most values are plain and appended whole; the rest go through the
// listing's reading, so that an error line shows what a listing shows.
void appendshown(std::string& out, std::string_view bytes) {
  if (plaintext(bytes, false)) {
    out.append(bytes);
    return;
  }
  std::string text;
  appendtext(text, bytes);
  appendescaped(out, text, std::string::npos);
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

bool appendlatin1(std::string& out, std::string_view bytes) {
  if (!anyhigh(bytes)) {
    out.append(bytes);
    return false;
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
  return true;
}

// Eight bytes at a time, as most fields are plain: each word is tested
// for a byte below 0x20, 0x7F, a byte with its top bit set and, when words
// are looked for, '=' (the borrows that can flag a byte wrongly only run
// from a byte rightly flagged). The last word overlaps the one before it
// rather than going byte by byte. A '=' seen is then looked at closely.
bool plaintext(std::string_view bytes, bool words) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  // 0x80 is never printable ASCII: without words, no byte matches it here.
  const char mark = words ? '=' : static_cast<char>(0x80);
  bool marked = false;
  if (bytes.size() < 8) {
    for (char byte : bytes) {
      auto c = static_cast<unsigned char>(byte);
      if (c < 0x20 || c >= 0x7F) return false;
      marked |= byte == mark;
    }
  } else {
    const std::uint64_t marks = static_cast<unsigned char>(mark) * ones;
    std::uint64_t flagged = 0;
    const std::size_t last = bytes.size() - 8;
    for (std::size_t at = 0;; at = std::min(at + 8, last)) {
      std::uint64_t x = 0;
      std::memcpy(&x, bytes.data() + at, 8);
      std::uint64_t del = x ^ (0x7F * ones);
      if ((x | ((x - 0x20 * ones) & ~x) | ((del - ones) & ~del)) & high) return false;
      std::uint64_t eq = x ^ marks;
      flagged |= (eq - ones) & ~eq;
      if (at == last) break;
    }
    marked = (flagged & high) != 0;
  }
  return !marked || bytes.find("=?") == std::string_view::npos;
}

bool appendtext(std::string& out, std::string_view bytes) {
  bool multibyte = false;
  std::size_t start = 0;  // the bytes since start are appended as they are
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t n = readutf8(bytes.substr(i), &c);
    if (n > 0) {
      multibyte = true;
      i += n;
      continue;
    }
    out.append(bytes.substr(start, i - start));
    appendlatin1(out, bytes.substr(i, 1));
    start = ++i;
  }
  out.append(bytes.substr(start));
  return multibyte;
}

std::size_t escapedwidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    unit u = nextunit(text.substr(i));
    width += u.width;
    i += u.length;
  }
  return width;
}

// One pass: the text is appended while it fits, remembering where it
// would end if cut; the first character past columns takes it back there.
std::size_t appendescaped(std::string& out, std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t cutat = out.size();
  std::size_t cutwidth = 0;
  for (std::size_t i = 0; i < text.size();) {
    unit u = nextunit(text.substr(i));
    if (u.width > 0 && width + u.width > columns) {
      out.resize(cutat);
      out += "\xE2\x80\xA6";  // U+2026, the ellipsis
      return cutwidth + 1;
    }
    if (u.escaped) appendescape(out, u.c);
    else out.append(text.substr(i, u.length));
    width += u.width;
    i += u.length;
    if (width < columns) {
      cutat = out.size();
      cutwidth = width;
    }
  }
  return width;
}

}  // namespace kx
