#include "message.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

status writecrlf(outfile& out, std::string_view text) {
  std::vector<char> stored(2 * text.size());
  return out.write({stored.data(), tocrlf(text.data(), text.size(), stored.data())});
}

bool endsinbreak(std::string_view text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

// "prefix" and the folded value, ended by a line break when the value has none.
status headerline(outfile& out, std::string_view prefix, std::string_view value, std::int64_t* size) {
  std::string line(prefix);
  line += value;
  if (!endsinbreak(value)) line += '\n';
  std::int64_t count = 0;
  status s = fprintfold(out, line, &count);
  *size += count;
  return s;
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
  if (s.ok()) s = headerline(out, "X-mailer: ", info.mailer, &info.size);
  if (s.ok() && !info.otherfields.empty()) {
    std::int64_t count = 0;
    s = fprintfold(out, info.otherfields, &count);
    info.size += count;
  }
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

status copybody(crlfreader& in, outfile& out, std::int64_t* size) {
  folder body;
  foldroom room;
  bodywriter writer(out);
  // What the header reader left of its block is decoded already; the rest
  // is decoded as it is folded, in one pass over each block.
  std::string_view block = in.data();
  if (!block.empty()) {
    char* stored = room.atleast(block.size());
    status s = writer.store(stored, body.fold(block.data(), block.size(), stored, size));
    if (!s.ok()) return s;
    in.consume(block.size());
  }
  for (;;) {
    status s = in.fillraw(&block);
    if (!s.ok()) return s;
    if (block.empty()) break;
    char* stored = room.atleast(block.size());
    s = writer.store(stored, body.foldcrlf(block.data(), block.size(), stored, size));
    if (!s.ok()) return s;
  }
  char last[2];
  return out.write({last, body.end(last, size)});
}

namespace {

constexpr int nameattempts = 100;

// Six characters from 0-9 and A-Z. The entropy source is only missing on
// very old systems; the clock and the process id then still keep concurrent
// runs apart, and exclusive creation catches what they do not.
std::string randomchars() {
  static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t bits = 0;
  if (getentropy(&bits, sizeof bits) != 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
           static_cast<std::uint64_t>(now.tv_sec);
  }
  std::string chars;
  for (int i = 0; i < 6; ++i, bits /= 36) chars += alphabet[bits % 36];
  return chars;
}

}  // namespace

status createmessage(const outboxdir& dir, msginfo& info, outfile* file) {
  int err = EEXIST;
  for (int attempt = 0; attempt < nameattempts && err == EEXIST; ++attempt) {
    info.msgname = "SZ" + randomchars();
    err = file->openat(dir.fd(), info.msgname, dir.pathof(info.msgname), O_WRONLY | O_CREAT | O_EXCL,
                       dir.filemode());
  }
  if (err != 0) return fileerror("open", dir.pathof(info.msgname), err);
  return file->setmode(dir.filemode());
}
