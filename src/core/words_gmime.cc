#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/words.h"

namespace kx {

namespace {

// A string GLib allocated, given back with g_free.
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

  // Appends bytes converted to text; false, text untouched, when they are
  // not text in the character set.
  bool append(std::string* text, const std::string& bytes) {
    gsize written = 0;
    gstring converted(
        g_convert_with_iconv(bytes.data(), static_cast<gssize>(bytes.size()), cd_, nullptr, &written, nullptr));
    if (!converted) return false;
    text->append(converted.get(), written);
    return true;
  }

 private:
  GIConv cd_;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

bool blanks(std::string_view text) { return std::all_of(text.begin(), text.end(), blank); }

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Q: "_" is a blank, "=XX" a byte; anything else is itself, as mail
// programs that get it wrong are read leniently.
void appendq(std::string* bytes, std::string_view payload) {
  for (std::size_t i = 0; i < payload.size(); ++i) {
    char c = payload[i];
    if (c == '_') {
      *bytes += ' ';
    } else if (c == '=' && i + 2 < payload.size() && hexdigit(payload[i + 1]) >= 0 && hexdigit(payload[i + 2]) >= 0) {
      *bytes += static_cast<char>(hexdigit(payload[i + 1]) * 16 + hexdigit(payload[i + 2]));
      i += 2;
    } else {
      *bytes += c;
    }
  }
}

int base64digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// B: base64 up to its padding. False for a character outside it.
bool appendb(std::string* bytes, std::string_view payload) {
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : payload) {
    if (c == '=') break;
    int digit = base64digit(c);
    if (digit < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      *bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return true;
}

// One encoded word: where it ends in the field, its character set
// (without a "*language" part) and the bytes it holds.
struct encodedword {
  std::size_t end = 0;
  std::string charset;
  std::string bytes;
};

// Reads the encoded word that may start at `at` ("=?"). False when none
// does: no "?Q?" or "?B?" after a character set, a blank before "?=", or
// B text that is not base64.
bool readword(std::string_view field, std::size_t at, encodedword* word) {
  std::size_t mark = field.find('?', at + 2);
  if (mark == std::string_view::npos || mark + 2 >= field.size() || field[mark + 2] != '?') return false;
  char encoding = field[mark + 1];
  if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') return false;
  std::string_view name = field.substr(at + 2, mark - at - 2);
  name = name.substr(0, name.find('*'));
  std::size_t close = field.find("?=", mark + 3);
  if (name.empty() || close == std::string_view::npos) return false;
  std::string_view inside = field.substr(at + 2, close - at - 2);
  if (std::any_of(inside.begin(), inside.end(), blank)) return false;
  std::string_view payload = field.substr(mark + 3, close - mark - 3);
  word->bytes.clear();
  if (encoding == 'Q' || encoding == 'q') appendq(&word->bytes, payload);
  else if (!appendb(&word->bytes, payload)) return false;
  word->charset.assign(name);
  for (char& c : word->charset) c = static_cast<char>(g_ascii_tolower(c));
  word->end = close + 2;
  return true;
}

// The bytes of adjacent words in one character set, converted together:
// mail programs split a long text into words wherever the line ends, in
// the middle of a character or of base64's groups of four.
class wordrun {
 public:
  bool has(const std::string& charset) const { return !charset_.empty() && charset == charset_; }
  void add(const encodedword& word) {
    charset_ = word.charset;
    bytes_ += word.bytes;
  }
  // Appends the run's text; bytes that are not text in its character set
  // come back as they are, for the caller to read as it reads a field.
  void flush(std::string* text) {
    if (charset_.empty()) return;
    converter from(charset_);
    if (!from.append(text, bytes_)) text->append(bytes_);
    charset_.clear();
    bytes_.clear();
  }

 private:
  std::string charset_;
  std::string bytes_;
};

}  // namespace

// Decoded here rather than by g_mime_utils_header_decode_text, which joins
// adjacent words' base64 before decoding it and so loses all after the
// first word's padding ("=?utf-8?B?YQ==?= =?utf-8?B?Yg==?=" read "a").
// A word in a character set no converter knows is kept as it stands, so
// that the result does not depend on the caller's locale.
bool decodewords(std::string_view field, std::string* text) {
  if (field.find('\0') != std::string_view::npos) return false;
  g_mime_init();  // once for the process: later calls return at once
  text->clear();
  wordrun pending;  // the words since the last text that was not blanks
  encodedword word;
  std::size_t done = 0;
  for (std::size_t at = field.find("=?"); at != std::string_view::npos; at = field.find("=?", at + 1)) {
    if (!readword(field, at, &word) || !converter(word.charset).opened()) continue;
    std::string_view between = field.substr(done, at - done);
    // The blanks between two encoded words belong to neither.
    bool adjacent = done > 0 && blanks(between);
    if (!adjacent || !pending.has(word.charset)) {
      pending.flush(text);
      if (!adjacent) text->append(between);
    }
    pending.add(word);
    done = word.end;
    at = word.end - 1;
  }
  pending.flush(text);
  text->append(field.substr(done));
  return true;
}

}  // namespace kx
