// The line-break translation that a text-mode stream would do on a platform
// that stores CR LF: on reading, each CR LF pair becomes one LF; on writing,
// each LF becomes CR LF. Every other byte (a lone CR, NUL, 0xDE) passes
// unchanged. Files are opened in binary everywhere; this is the only place
// that knows how a line break looks on disk.
//
// The body of a message goes through both and through folding (a CR, a LF or
// a CR LF pair each stored as one CR LF) in a single pass over each block:
// bytes up to the next CR or LF are found and copied 16 or 32 at a time,
// with the widest vector instructions the running CPU has.
#ifndef KXPOST_CORE_TEXTMODE_H_
#define KXPOST_CORE_TEXTMODE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"
#include "core/stop.h"
#include "env/env.h"

namespace kx {

// Decodes text[0, n) in place, each CR LF becoming LF; returns the new length.
// A CR at the very end is left alone: whether it starts a pair is not known.
std::size_t fromcrlf(char* text, std::size_t n);

// Encodes text[0, n) into out, each LF becoming CR LF; returns the length
// written. out must have room for 2 * n bytes.
std::size_t tocrlf(const char* text, std::size_t n, char* out);

// Line-break folding, written as the line breaks are stored: a CR, a LF, or
// a CR followed by a LF each become one CR LF. Keeps its state across calls,
// so a CR LF pair split between two blocks is still one line break.
class folder {
 public:
  // Stores text[0, n) folded into out, which has room for 2 * n bytes, and
  // returns the length stored. Adds to *count the characters the text stands
  // for, a line break counting 1.
  std::size_t fold(const char* text, std::size_t n, char* out, std::int64_t* count);

  // Like fold, for text as read, before decoding: stores what fold would
  // store for the text crlfreader makes of it (so "CR CR LF" is one line
  // break there, not two). out has room for 2 * n + 2 bytes. A CR at the end
  // of the text is held back until the next call tells whether a LF follows
  // it; end() stores one still held when the input ends.
  std::size_t foldcrlf(const char* text, std::size_t n, char* out, std::int64_t* count);

  // Stores the line break of a CR that foldcrlf held back, if any; out has
  // room for 2 bytes.
  std::size_t end(char* out, std::int64_t* count);

  // Where the folding stands between blocks.
  struct state {
    bool heldcr = false;   // foldcrlf's last byte was a CR, not yet stored
    bool aftercr = false;  // a LF next belongs to a line break already stored
  };

 private:
  state state_;
};

// Standard input (or any file) read in blocks and decoded, so that a
// CR LF pair is one LF even when a read ends between its two bytes. Reads
// start small, so that a short message costs little memory, and grow while
// the input keeps filling them.
class crlfreader {
 public:
  // The default keeps a block and its folded copy in the CPU's cache, and
  // the run well under 8 MiB resident.
  static constexpr std::size_t defaultblocksize = std::size_t{256} * 1024;

  // blocksize, the most one read asks for, is at least 2: room for a
  // held-back CR and one new byte. name is how a read error names the input.
  crlfreader(file& in, stopsource& stop, std::size_t blocksize = defaultblocksize, std::string name = "standard input");

  // Makes decoded bytes available when none are left; at end of input there
  // are none. Fails on a read error or when a stop comes while waiting.
  status fill();

  // Decoded bytes not yet consumed, valid until the next fill().
  std::string_view data() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n) { begin_ += n; }

  // For a caller that decodes the rest itself (folder::foldcrlf): once
  // data() is all consumed, sets *raw to the next bytes of input as read,
  // not decoded, and valid until the next call; empty at end of input. A CR
  // that fill() held back comes first. Fails as fill() does.
  status fillraw(std::string_view* raw);

  // The most bytes data() or fillraw() give at once.
  std::size_t blocksize() const { return blocksize_; }

  // Whether a read of the input failed: the failure fill() or fillraw()
  // returned was the input's, not a stop's. An input that is a regular
  // file and ends while it is smaller than it was when the reader was made
  // counts as failed too: someone cut it short while it was read, and what
  // was read is not the message that was meant.
  bool readfailed() const { return readfailed_; }

 private:
  void makeroom();
  status readnext(std::size_t* n);
  status readblock(std::size_t start, std::size_t* got);
  bool cutshort();

  file& in_;
  stopsource& stop_;
  bool waits_;  // reads may wait for input (a pipe, a terminal): a stop ends the wait
  std::size_t blocksize_;
  std::size_t capacity_;
  // Left unset: a short message then touches only the pages it fills.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool filled_ = false;  // the last read filled the buffer: the next one gets a larger one
  bool heldcr_ = false;  // the last read ended in a CR, kept for the next block
  bool ended_ = false;
  bool readfailed_ = false;
  std::int64_t startsize_ = -1;  // a regular file's size when reading began; -1 for other inputs
  std::string name_;
};

}  // namespace kx

#endif  // KXPOST_CORE_TEXTMODE_H_
