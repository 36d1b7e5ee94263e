/*
 * Tests the CR LF conversions: fromcrlf shrinks a buffer in place, tocrlf expands into a second
 * buffer, and crlfreader decodes a file block by block through fill, data and consume. Each is
 * checked against tables of inputs and expected outputs; the reader also across block sizes 2 to 7
 * and on a read that fails.
 */
#include "core/textmode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

namespace kx {

namespace {

// fromcrlf rewrites the buffer in place and returns the new length, so resize drops the stale
// tail; "a\r\nb" (4 bytes) gives 3.
std::string decoded(std::string text) {
  text.resize(fromcrlf(text.data(), text.size()));
  return text;
}

// Twice the input is the most tocrlf can need, since an LF grows to CR LF and every other byte
// stays one byte.
std::string encoded(const std::string& text) {
  std::string out(2 * text.size(), '\0');
  out.resize(tocrlf(text.data(), text.size(), out.data()));
  return out;
}

struct pair {
  std::string in;
  std::string out;
};

TEST(FromCrlf, TurnsEachPairIntoLfAndKeepsEveryOtherByte) {
  const pair cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"\n\n", "\n\n"},
      {"a\rb", "a\rb"},
      {"\r\r\n", "\r\n"},
      {"\r\n\r\n\r", "\n\n\r"},  // a CR at the end is not decided here
      {std::string("\0\xDE\r\n\xFF", 5), std::string("\0\xDE\n\xFF", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(ToCrlf, StoresEachLfAsCrLf) {
  const pair cases[] = {
      {"", ""},         {"abc", "abc"},
      {"\n", "\r\n"},   {"a\nb\n\n", "a\r\nb\r\n\r\n"},
      {"a\rb", "a\rb"}, {std::string("\0\n\xDE", 3), std::string("\0\r\n\xDE", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.in), c.out) << testing::PrintToString(c.in);
}

// Everything a crlfreader with the given block size delivers from `input`.
std::string readall(const std::string& input, std::size_t blocksize) {
  scratchdir dir;
  writefile(dir / "in", input);
  int fd = ::open((dir / "in").c_str(), O_RDONLY);
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> from = borrowed(fd);
  crlfreader in(*from, stop, blocksize);
  std::string out;
  // An empty block after a successful fill marks the end of input; consuming the whole block lets
  // the next fill read further.
  for (;;) {
    EXPECT_TRUE(in.fill().ok());
    std::string_view block = in.data();
    if (block.empty()) break;
    EXPECT_LE(block.size(), blocksize);
    out.append(block.data(), block.size());
    in.consume(block.size());
  }
  ::close(fd);
  return out;
}

TEST(CrlfReader, DecodesPairsSplitBetweenReadsAtEveryBlockSize) {
  const pair cases[] = {
      {"", ""},
      {"\r", "\r"},
      {"\r\n", "\n"},
      {"ab\r\ncd\r\n", "ab\ncd\n"},
      {"\r\r\r\n\r", "\r\r\n\r"},
      {"x\r\ny\rz\r\r\n", "x\ny\rz\r\n"},
      {std::string("\0\r\n\0", 4), std::string("\0\n\0", 3)},
  };
  for (const auto& c : cases) {
    // Varying the block size moves where a CR LF pair falls against a block's edge, including a CR
    // as a block's last byte.
    for (std::size_t blocksize = 2; blocksize <= 7; ++blocksize) {
      EXPECT_EQ(readall(c.in, blocksize), c.out) << testing::PrintToString(c.in) << " in blocks of " << blocksize;
    }
  }
}

TEST(CrlfReader, ReportsAReadErrorInsteadOfEndingTheInput) {
  scratchdir dir;
  // Reading a directory fails with EISDIR, which fill must report rather than take for the end of
  // input.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> from = borrowed(fd);
  crlfreader in(*from, stop);
  status s = in.fill();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.line(), "cant read file [standard input]: Is a directory");
  ::close(fd);
}

}  // namespace

}  // namespace kx
