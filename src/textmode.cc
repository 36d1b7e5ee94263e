/*
 * Converts between CR LF and LF line breaks in memory, and reads a descriptor through that
 * conversion. crlfreader::fill reads a block into its buffer after any CR held back from the
 * previous block, holds back a new trailing CR, and decodes the rest in place with fromcrlf.
 * Callers take data() and consume() until it is empty before filling again.
 */
#include "textmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Only bytes from the first CR on can move, so nothing before it is copied. Example: "a\r\nb" (4
// bytes) finds the CR at 1, skips it because a LF follows, moves "\nb" down to 1 and returns 3.
std::size_t fromcrlf(char* text, std::size_t n) {
  char* end = text + n;
  char* cr = static_cast<char*>(std::memchr(text, '\r', n));
  if (cr == nullptr) return n;
  char* out = cr;
  char* in = cr;
  while (in < end) {
    // in points at a CR; copy the run up to the next CR, dropping this CR
    // when a LF follows it.
    char* next = static_cast<char*>(std::memchr(in + 1, '\r', static_cast<std::size_t>(end - in - 1)));
    if (next == nullptr) next = end;
    if (in + 1 < end && in[1] == '\n') ++in;
    std::size_t run = static_cast<std::size_t>(next - in);
    std::memmove(out, in, run);
    out += run;
    in = next;
  }
  return static_cast<std::size_t>(out - text);
}

std::size_t tocrlf(const char* text, std::size_t n, char* out) {
  const char* end = text + n;
  char* start = out;
  while (text < end) {
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
    if (lf == nullptr) lf = end;
    std::size_t run = static_cast<std::size_t>(lf - text);
    std::memcpy(out, text, run);
    out += run;
    text = lf;
    if (text < end) {
      *out++ = '\r';
      *out++ = '\n';
      ++text;
    }
  }
  return static_cast<std::size_t>(out - start);
}

crlfreader::crlfreader(int fd, interrupts& signals, std::size_t blocksize)
    : fd_(fd), signals_(signals), blocksize_(blocksize), buffer_(std::make_unique_for_overwrite<char[]>(blocksize)) {}

status crlfreader::fill() {
  // Loops because a block can decode to nothing, such as a read of one CR that is then held back.
  while (begin_ == end_ && !ended_) {
    std::size_t start = 0;
    if (heldcr_) buffer_[start++] = '\r';
    std::size_t got = 0;
    status s = readblock(start, &got);
    if (!s.ok()) return s;
    ended_ = got == 0;
    std::size_t n = start + got;
    heldcr_ = !ended_ && buffer_[n - 1] == '\r';
    if (heldcr_) --n;
    begin_ = 0;
    end_ = fromcrlf(buffer_.get(), n);
  }
  return {};
}

status crlfreader::readblock(std::size_t start, std::size_t* got) {
  for (;;) {
    if (!signals_.wait(fd_, nullptr)) return status::interruptedby(signals_.signal());
    ssize_t n = ::read(fd_, buffer_.get() + start, blocksize_ - start);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR && errno != EAGAIN) return fileerror("read", "standard input", errno);
  }
}
