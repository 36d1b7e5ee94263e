#include "core/textmode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "env/env.h"

namespace kx {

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

namespace {

bool isbreak(char c) { return c == '\r' || c == '\n'; }

#if defined(__x86_64__)

using chunk = char __attribute__((vector_size(32)));
constexpr std::size_t chunksize = sizeof(chunk);

// One bit per byte of a comparison's result, the first byte lowest.
[[gnu::always_inline]] inline std::uint32_t bitsof(const chunk& hit) {
  __m128i low;
  __m128i high;
  std::memcpy(&low, &hit, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&hit) + sizeof low, sizeof high);
  auto lowbits = static_cast<std::uint32_t>(_mm_movemask_epi8(low));
  auto highbits = static_cast<std::uint32_t>(_mm_movemask_epi8(high));
  return lowbits | highbits << 16;
}

[[gnu::always_inline]] inline std::uint32_t breakbits(const chunk& c) { return bitsof((c == '\r') | (c == '\n')); }

// Copies the bytes before the first CR or LF of in[0, n) to out and returns
// how many. A whole chunk is stored before it is looked at, so out may get
// bytes past that count, but never past out + n.
[[gnu::always_inline]] inline std::size_t copyplain(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + chunksize <= n; i += chunksize) {
    chunk c;
    std::memcpy(&c, in + i, chunksize);
    std::memcpy(out + i, &c, chunksize);
    std::uint32_t bits = breakbits(c);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  for (; i < n && !isbreak(in[i]); ++i) out[i] = in[i];
  return i;
}

// Folds whole chunks for as long as each holds at most one line break, a
// LF or a CR LF pair, and does not end in a CR: the usual case in text
// whose lines are longer than a chunk. Such a chunk is stored as it is,
// and a LF without its CR gets one by storing the input a second time from
// the LF on, one byte further: nothing branches on where a line ends or
// how, which is what makes the byte-wise search slow on mixed text. Only
// called with nothing held; returns how far the input got, and leaves
// nothing held. Stores up to 2 * chunksize + 1 bytes past *out: still
// inside the room of 2 bytes per input byte that callers give, since two
// chunks of input are left at that point.
[[gnu::always_inline]] inline const char* foldlines(const char* in, const char* end, char** out, std::int64_t* breaks) {
  char* to = *out;
  std::int64_t found = 0;
  // The shifted second load reaches up to a chunk past this one.
  for (; end - in >= static_cast<std::ptrdiff_t>(2 * chunksize); in += chunksize) {
    chunk c;
    std::memcpy(&c, in, chunksize);
    std::uint64_t cr = bitsof(c == '\r');
    std::uint64_t lf = bitsof(c == '\n');
    bool simple = ((lf & (lf - 1)) == 0) & ((cr == 0) | ((cr << 1) == lf));
    if (!simple) break;
    std::uint64_t lonelf = lf & ~(cr << 1);
    auto at = static_cast<std::size_t>(__builtin_ctzll(lonelf | std::uint64_t{1} << chunksize));
    chunk shifted;
    std::memcpy(&shifted, in + at, chunksize);
    std::memcpy(to, &c, chunksize);
    std::memcpy(to + at + 1, &shifted, chunksize);
    to[at] = '\r';
    // 1 for a mask that has a bit, computed so that the compiler does not
    // branch on it.
    to += chunksize + ((lonelf + 0xFFFFFFFF) >> chunksize);
    found += static_cast<std::int64_t>((lf + 0xFFFFFFFF) >> chunksize);
  }
  *out = to;
  *breaks += found;
  return in;
}

#else

// Elsewhere (32-bit x86 included) a byte at a time: correct everywhere, and
// fast enough for the machines that still run such a build.

inline std::size_t copyplain(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i < n && !isbreak(in[i]); ++i) out[i] = in[i];
  return i;
}

inline const char* foldlines(const char* in, const char*, char**, std::int64_t*) { return in; }

#endif

// Folding proper, for text already decoded (crlfinput false) or as read
// (true). The state lives in locals while the loop runs: stores through
// out could otherwise alias it and force a reload after every byte.
template <bool crlfinput>
[[gnu::always_inline]] inline char* foldloop(const char* in, const char* end, char* out, folder::state* at,
                                             std::int64_t* breaks) {
  bool heldcr = at->heldcr;
  bool aftercr = at->aftercr;
  std::int64_t stored = 0;
  auto storebreak = [&out, &stored] {
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
    ++stored;
  };
  while (in < end) {
    if (!heldcr && !aftercr) {
      in = foldlines(in, end, &out, &stored);
      if (in == end) break;
    }
    char c = *in;
    if (!isbreak(c)) {
      // A held CR not followed by a LF is a line break of its own.
      if (heldcr) storebreak();
      heldcr = aftercr = false;
      std::size_t n = copyplain(in, static_cast<std::size_t>(end - in), out);
      in += n;
      out += n;
      continue;
    }
    ++in;
    if (c == '\n') {
      if (!aftercr) storebreak();
      heldcr = aftercr = false;
      continue;
    }
    // A CR. Read decoded, it stores a line break now and takes a LF right
    // after it as its pair. Read as input, it waits for the next byte: a LF
    // makes the two one LF; otherwise it is a decoded CR, as above, and so
    // is the CR held before it, whose pair this one's LF completes.
    if (heldcr) storebreak();
    if (crlfinput) {
      aftercr = aftercr || heldcr;
      heldcr = true;
    } else {
      storebreak();
      heldcr = false;
      aftercr = true;
    }
  }
  at->heldcr = heldcr;
  at->aftercr = aftercr;
  *breaks += stored;
  return out;
}

#if defined(__x86_64__)

// The loop is built twice, for AVX2 and for the SSE2 that every x86-64 has,
// and each block goes to the one the CPU runs. Which one that is, glibc
// found out when the program started and keeps for code like this to read.
// The compiler's own dispatch (target_clones) asks the CPU again, from a
// constructor in its runtime library: on a virtual machine every such
// question traps to the hypervisor, and here that cost more than the rest
// of kxpost's own work on a short message. A library of vector code would
// cost more still.
__attribute__((target("avx2"))) char* foldavx2(bool crlfinput, const char* in, const char* end, char* out,
                                               folder::state* at, std::int64_t* breaks) {
  return crlfinput ? foldloop<true>(in, end, out, at, breaks) : foldloop<false>(in, end, out, at, breaks);
}

char* foldsse2(bool crlfinput, const char* in, const char* end, char* out, folder::state* at, std::int64_t* breaks) {
  return crlfinput ? foldloop<true>(in, end, out, at, breaks) : foldloop<false>(in, end, out, at, breaks);
}

char* foldblock(bool crlfinput, const char* in, const char* end, char* out, folder::state* at, std::int64_t* breaks) {
  if (widevectors()) return foldavx2(crlfinput, in, end, out, at, breaks);
  return foldsse2(crlfinput, in, end, out, at, breaks);
}

#else

char* foldblock(bool crlfinput, const char* in, const char* end, char* out, folder::state* at, std::int64_t* breaks) {
  return crlfinput ? foldloop<true>(in, end, out, at, breaks) : foldloop<false>(in, end, out, at, breaks);
}

#endif

}  // namespace

std::size_t folder::fold(const char* text, std::size_t n, char* out, std::int64_t* count) {
  std::int64_t breaks = 0;
  std::size_t stored = static_cast<std::size_t>(foldblock(false, text, text + n, out, &state_, &breaks) - out);
  *count += static_cast<std::int64_t>(stored) - breaks;
  return stored;
}

std::size_t folder::foldcrlf(const char* text, std::size_t n, char* out, std::int64_t* count) {
  std::int64_t breaks = 0;
  std::size_t stored = static_cast<std::size_t>(foldblock(true, text, text + n, out, &state_, &breaks) - out);
  *count += static_cast<std::int64_t>(stored) - breaks;
  return stored;
}

std::size_t folder::end(char* out, std::int64_t* count) {
  if (!state_.heldcr) return 0;
  state_.heldcr = false;
  state_.aftercr = true;
  out[0] = '\r';
  out[1] = '\n';
  *count += 1;
  return 2;
}

namespace {

// The first read of a run: a short message fits, and a long one soon grows it.
constexpr std::size_t firstblock = std::size_t{16} * 1024;

}  // namespace

// A read from a regular file never waits for a writer, so a run reading one
// has no wait to break off when a stop comes: it only looks for one
// between reads, and saves a system call per read.
crlfreader::crlfreader(file& in, stopsource& stop, std::size_t blocksize, std::string name)
    : in_(in),
      stop_(stop),
      waits_(in.waits()),
      blocksize_(blocksize),
      capacity_(std::min(blocksize, firstblock)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
      name_(std::move(name)) {
  fileinfo info;
  if (!waits_ && in.info(&info) == 0 && info.type == filetype::regular) startsize_ = info.size;
}

status crlfreader::fill() {
  while (begin_ == end_ && !ended_) {
    std::size_t n = 0;
    status s = readnext(&n);
    if (!s.ok()) return s;
    heldcr_ = !ended_ && buffer_[n - 1] == '\r';
    if (heldcr_) --n;
    begin_ = 0;
    end_ = fromcrlf(buffer_.get(), n);
  }
  return {};
}

status crlfreader::fillraw(std::string_view* raw) {
  *raw = {};
  begin_ = end_ = 0;
  if (ended_) return {};
  std::size_t n = 0;
  status s = readnext(&n);
  if (!s.ok()) return s;
  heldcr_ = false;
  *raw = {buffer_.get(), n};
  return {};
}

// Reads the next block into the buffer, after the CR held back from the
// last one; *n gets the bytes the buffer then holds.
status crlfreader::readnext(std::size_t* n) {
  makeroom();
  std::size_t start = 0;
  if (heldcr_) buffer_[start++] = '\r';
  std::size_t got = 0;
  status s = readblock(start, &got);
  if (!s.ok()) return s;
  ended_ = got == 0;
  *n = start + got;
  return {};
}

// Called only when nothing in the buffer is still wanted.
void crlfreader::makeroom() {
  if (!filled_ || capacity_ == blocksize_) return;
  capacity_ = std::min(2 * capacity_, blocksize_);
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  filled_ = false;
}

status crlfreader::readblock(std::size_t start, std::size_t* got) {
  for (;;) {
    bool interrupted = waits_ ? !stop_.wait(&in_, nullptr) : stop_.requested();
    if (interrupted) return status::interruptedby(stop_.what());
    syserror err = in_.read(buffer_.get() + start, capacity_ - start, got);
    if (err == 0 && *got == 0 && cutshort()) {
      readfailed_ = true;
      return fileerror("read", name_,
                       "the input was cut short while it was read (it is smaller than when reading began)");
    }
    if (err == 0) {
      filled_ = start + *got == capacity_;
      return {};
    }
    if (err != EINTR && err != EAGAIN) {
      readfailed_ = true;
      return fileerror("read", name_, err);
    }
  }
}

// The seam tells no file position, so the end of a regular file is checked
// against its size: a file that shrank while it was read ends below the
// size it had, however far the reading got. One that was read whole and
// then shrank is refused too, which only costs a retry.
bool crlfreader::cutshort() {
  fileinfo info;
  return startsize_ >= 0 && in_.info(&info) == 0 && info.size < startsize_;
}

}  // namespace kx
