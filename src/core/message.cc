#include "core/message.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace kx {

namespace {

status writecrlf(outfile& out, std::string_view text) {
  std::vector<char> stored(2 * text.size());
  return out.write({stored.data(), tocrlf(text.data(), text.size(), stored.data())});
}

// A whole line, its line end included, folded.
status foldedline(outfile& out, std::string_view line, std::int64_t* size) {
  std::int64_t count = 0;
  status s = fprintfold(out, line, &count);
  *size += count;
  return s;
}

// "prefix" and the folded value, ended by a line break. A value that ends in
// a CR of its own (read from CR CR LF) still makes one line: the CR and the
// LF added here fold into one line break. A lone CR anywhere before that
// would start a header line of the input's choosing (a Bcc the record never
// shows, which the mail client sends to): it is written as a blank, which
// counts one character as the line break would have.
status headerline(outfile& out, std::string_view prefix, std::string_view value, std::int64_t* size) {
  std::string line(prefix);
  line += value;
  std::replace(line.begin() + static_cast<std::ptrdiff_t>(prefix.size()), line.end() - (line.ends_with('\r') ? 1 : 0),
               '\r', ' ');
  line += '\n';
  return foldedline(out, line, size);
}

// A line written as it stands, with no folding: only its final LF is stored as CR LF.
status plainline(outfile& out, const std::string& line, std::int64_t counted, std::int64_t* size) {
  *size += counted;
  return writecrlf(out, line);
}

// RFC 5322 specials, and the quote and backslash that quoting escapes.
bool needsquotes(std::string_view name) { return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos; }

std::string displayname(std::string_view name, bool quote) {
  if (!quote || !needsquotes(name)) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The name and the address lose any line break of their own: the line is
// one header line, ended by the one LF written here.
std::string nameaddr(std::string_view prefix, std::string_view name, std::string_view addr, bool quote) {
  std::string line(prefix);
  line += displayname(name, quote);
  line += " <";
  line += addr;
  line += ">";
  std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
  return line + '\n';
}

status writeto(outfile& out, const msginfo& info, std::int64_t* size) {
  if (!info.toname) return headerline(out, "To: ", valueor(info.toaddr), size);
  std::string line = nameaddr("To: ", *info.toname, valueor(info.toaddr), info.quotenames);
  return plainline(out, line, static_cast<std::int64_t>(line.size()), size);
}

// A kept value that was never set writes no line at all.
status optionalline(outfile& out, std::string_view prefix, const std::optional<std::string>& value,
                    std::int64_t* size) {
  return value ? headerline(out, prefix, *value, size) : status();
}

}  // namespace

status fprintfold(outfile& out, std::string_view text, std::int64_t* count) {
  std::string stored(2 * text.size(), '\0');
  folder f;
  *count = 0;
  stored.resize(f.fold(text.data(), text.size(), stored.data(), count));
  return out.write(stored);
}

status writeheader(outfile& out, msginfo& info) {
  // The From line counts one character less than it writes; the stored index
  // sizes have always been reckoned that way.
  std::string from = nameaddr("From: ", info.fromname, info.fromaddr, info.quotenames);
  status s = plainline(out, from, static_cast<std::int64_t>(from.size()) - 1, &info.size);
  if (s.ok()) s = writeto(out, info, &info.size);
  if (s.ok()) s = optionalline(out, "Cc: ", info.cc, &info.size);
  if (s.ok()) s = optionalline(out, "Bcc: ", info.bcc, &info.size);
  if (s.ok()) s = headerline(out, "Subject: ", valueor(info.subject), &info.size);
  if (s.ok()) s = foldedline(out, "X-mailer: " + info.mailer, &info.size);
  if (s.ok() && !info.otherfields.empty()) s = foldedline(out, info.otherfields, &info.size);
  return s;
}

char* foldroom::atleast(std::size_t n) {
  if (2 * n + 2 > size_) {
    size_ = 2 * std::bit_ceil(n) + 2;
    data_ = std::make_unique_for_overwrite<char[]>(size_);
  }
  return data_.get();
}

status bodywriter::store(const char* data, std::size_t n) {
  status s = out_.write({data, n});
  unhinted_ += n;
  if (!s.ok() || unhinted_ < writebackstep) return s;
  unhinted_ = 0;
  s = out_.flush();
  if (s.ok()) out_.startwriteback();
  return s;
}

namespace {

bool isbreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

status bodycopy::take(std::string_view text, bool raw) {
  if (ended_ || text.empty()) return {};
  if (dotheld_) {
    dotheld_ = false;
    if (isbreak(text[0])) {
      ended_ = true;
      return {};
    }
    status s = store(".", raw);
    if (!s.ok()) return s;
  }
  std::size_t end = dotends_ ? findend(text) : text.size();
  return store(text.substr(0, end), raw);
}

std::size_t bodycopy::findend(std::string_view text) {
  for (std::size_t at = 0; (at = text.find('.', at)) != std::string_view::npos; ++at) {
    bool startsline = at == 0 ? linestart_ : isbreak(text[at - 1]);
    if (!startsline) continue;
    if (at + 1 == text.size()) {
      dotheld_ = true;
      return at;
    }
    if (isbreak(text[at + 1])) {
      ended_ = true;
      return at;
    }
  }
  return text.size();
}

status bodycopy::store(std::string_view text, bool raw) {
  if (text.empty()) return {};
  char* stored = room_.atleast(text.size());
  std::size_t n = raw ? folder_.foldcrlf(text.data(), text.size(), stored, &size_)
                      : folder_.fold(text.data(), text.size(), stored, &size_);
  linestart_ = isbreak(text.back());
  return writer_.store(stored, n);
}

status bodycopy::finish() {
  char last[2];
  return writer_.store(last, folder_.end(last, &size_));
}

status pushbody(crlfreader& in, bodysink& body) {
  // What the header reader left of its block is decoded already; the rest
  // is decoded as it is folded, in one pass over each block.
  status s = body.feed(in.data());
  in.consume(in.data().size());
  while (s.ok() && !body.ended()) {
    std::string_view block;
    s = in.fillraw(&block);
    if (!s.ok() || block.empty()) break;
    s = body.feedraw(block);
  }
  return s;
}

status copybody(crlfreader& in, bodycopy& body) {
  status s = pushbody(in, body);
  return s.ok() ? body.finish() : s;
}

namespace {

constexpr int nameattempts = 100;

// Six characters from 0-9 and A-Z.
std::string randomchars(env& system) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t bits = system.randombits();
  std::string chars;
  for (int i = 0; i < 6; ++i, bits /= 36) chars += alphabet[bits % 36];
  return chars;
}

}  // namespace

status createmessage(const outboxdir& dir, msginfo& info, outfile* file) {
  syserror err = EEXIST;
  std::unique_ptr<kx::file> created;
  for (int attempt = 0; attempt < nameattempts && err == EEXIST; ++attempt) {
    info.msgname = "SZ" + randomchars(dir.system());
    err = dir.files().create(info.msgname, openmode::readwrite, dir.filemode(), &created);
  }
  if (err != 0) return fileerror(status::kind::nomessage, "open", dir.pathof(info.msgname), err);
  file->attach(std::move(created), dir.pathof(info.msgname));
  return dir.giveaccess(*file, status::kind::nomessage);
}

}  // namespace kx
