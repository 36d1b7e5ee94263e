// The line-break translation that a text-mode stream would do on a platform
// that stores CR LF: on reading, each CR LF pair becomes one LF; on writing,
// each LF becomes CR LF. Every other byte (a lone CR, NUL, 0xDE) passes
// unchanged. Files are opened in binary everywhere; this is the only place
// that knows how a line break looks on disk.
#ifndef KXPOST_TEXTMODE_H_
#define KXPOST_TEXTMODE_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "interrupts.h"
#include "status.h"

// Decodes text[0, n) in place, each CR LF becoming LF; returns the new length.
// A CR at the very end is left alone: whether it starts a pair is not known.
std::size_t fromcrlf(char* text, std::size_t n);

// Encodes text[0, n) into out, each LF becoming CR LF; returns the length
// written. out must have room for 2 * n bytes.
std::size_t tocrlf(const char* text, std::size_t n, char* out);

// Standard input (or any descriptor) read in blocks and decoded, so that a
// CR LF pair is one LF even when a read ends between its two bytes.
class crlfreader {
 public:
  // blocksize is at least 2: room for a held-back CR and one new byte. The
  // default is large because each block costs a wait, a read and a write;
  // with copybody's twice-as-large output block it still keeps the run well
  // under 8 MiB resident.
  crlfreader(int fd, interrupts& signals, std::size_t blocksize = std::size_t{1} << 20);

  // Makes decoded bytes available when none are left; at end of input there
  // are none. Fails on a read error or when a signal arrives while waiting.
  status fill();

  // Decoded bytes not yet consumed, valid until the next fill().
  std::string_view data() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n) { begin_ += n; }

  // The most bytes data() holds at once.
  std::size_t blocksize() const { return blocksize_; }

 private:
  status readblock(std::size_t start, std::size_t* got);

  int fd_;
  interrupts& signals_;
  std::size_t blocksize_;
  // Left unset: a short message then touches only the pages it fills.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool heldcr_ = false;  // the last read ended in a CR, kept for the next block
  bool ended_ = false;
};

#endif  // KXPOST_TEXTMODE_H_
