#include <gmime/gmime.h>

#include <cstdint>
#include <memory>

#include "words.h"

namespace {

// A string GMime allocated, given back with g_free.
struct gfree {
  void operator()(char* text) const { g_free(text); }
};
using gstring = std::unique_ptr<char, gfree>;

// A converter from one character set, by the name GMime gives it, to
// UTF-8. GLib's, not g_mime_iconv_open: for a name iconv does not know,
// that one quietly opens the environment's character set instead.
class converter {
 public:
  explicit converter(const std::string& charset)
      : cd_(g_iconv_open("UTF-8", g_mime_charset_iconv_name(charset.c_str()))) {}
  ~converter() {
    if (opened()) g_iconv_close(cd_);
  }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;
  bool opened() const { return reinterpret_cast<std::intptr_t>(cd_) != -1; }

 private:
  GIConv cd_;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Where the encoded word that may start at `at` ("=?") ends, and its
// character set (without a "*language" part); npos when no word starts
// there: no "?Q?" or "?B?" after a character set, or a blank before "?=".
std::size_t wordend(std::string_view field, std::size_t at, std::string* charset) {
  std::size_t mark = field.find('?', at + 2);
  if (mark == std::string_view::npos || mark + 2 >= field.size() || field[mark + 2] != '?') {
    return std::string_view::npos;
  }
  char encoding = field[mark + 1];
  if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') return std::string_view::npos;
  std::string_view name = field.substr(at + 2, mark - at - 2);
  name = name.substr(0, name.find('*'));
  std::size_t close = field.find("?=", mark + 3);
  if (name.empty() || close == std::string_view::npos) return std::string_view::npos;
  std::string_view inside = field.substr(at + 2, close - at - 2);
  for (char c : inside) {
    if (blank(c)) return std::string_view::npos;
  }
  charset->assign(name);
  return close + 2;
}

// Appends piece with its encoded words decoded. GMime reads 8-bit bytes
// outside them as UTF-8 when they are, else as Latin-1 (its default
// fallback character sets), the reading the caller applies too.
void appenddecoded(std::string* text, std::string_view piece) {
  if (piece.empty()) return;
  gstring decoded(g_mime_utils_header_decode_text(nullptr, std::string(piece).c_str()));
  if (decoded) text->append(decoded.get());
}

}  // namespace

// For a character set it cannot convert, GMime falls back on the one the
// environment (LANG, LC_ALL) names: such words are cut out of what it is
// given and kept as they stand.
bool decodewords(std::string_view field, std::string* text) {
  if (field.find('\0') != std::string_view::npos) return false;
  g_mime_init();  // once for the process: later calls return at once
  text->clear();
  std::string charset;
  std::size_t done = 0;
  for (std::size_t at = field.find("=?"); at != std::string_view::npos; at = field.find("=?", at + 2)) {
    std::size_t end = wordend(field, at, &charset);
    if (end == std::string_view::npos || converter(charset).opened()) continue;
    appenddecoded(text, field.substr(done, at - done));
    text->append(field.substr(at, end - at));
    done = end;
    at = end - 2;
  }
  appenddecoded(text, field.substr(done));
  return true;
}
