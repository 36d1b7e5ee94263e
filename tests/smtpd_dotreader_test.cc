#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "smtpd/dotreader.h"

namespace kx {

namespace {

// What a dotreader gave for input fed in pieces of at most `piece` bytes
// (0: all at once): the content, and the bytes used up to its end.
struct readout {
  std::string content;
  bool ended = false;
  std::size_t used = 0;
  std::size_t held = 0;
};

readout readin(std::string_view input, std::size_t piece = 0) {
  dotreader reader;
  readout out;
  while (!input.empty() && !reader.ended()) {
    std::string_view chunk = piece == 0 ? input : input.substr(0, piece);
    std::size_t before = chunk.size();
    while (!chunk.empty() && !reader.ended()) {
      dotreader::piece p = reader.next(chunk);
      EXPECT_TRUE(p.used > 0 || !p.content.empty()) << "no progress";
      if (p.used == 0 && p.content.empty()) return out;
      out.content += p.content;
      chunk.remove_prefix(p.used);
    }
    std::size_t taken = before - chunk.size();
    out.used += taken;
    input.remove_prefix(taken);
  }
  out.ended = reader.ended();
  out.held = reader.held();
  return out;
}

// The rules written out plainly, over the whole input: the end is the first
// "." CR LF at a line start (after CR LF, or at the very start); a "." at
// such a line start is dropped unless a CR or LF follows it; a "." or "." CR
// at a line start with nothing after it is not decided yet, so not given.
readout model(std::string_view in) {
  auto linestart = [&](std::size_t q) { return q == 0 || (q >= 2 && in.substr(q - 2, 2) == "\r\n"); };
  readout out;
  std::size_t end = in.size();
  for (std::size_t p = 0; p < in.size(); ++p) {
    if (linestart(p) && in.substr(p, 3) == ".\r\n") {
      end = p;
      out.ended = true;
      out.used = p + 3;
      break;
    }
  }
  if (!out.ended) {
    out.used = in.size();
    std::size_t n = in.size();
    if (n >= 1 && in[n - 1] == '.' && linestart(n - 1)) {
      end = n - 1, out.held = 1;
    } else if (n >= 2 && in.substr(n - 2) == ".\r" && linestart(n - 2)) {
      end = n - 2, out.held = 2;
    }
  }
  for (std::size_t q = 0; q < end; ++q) {
    bool stuffed = in[q] == '.' && linestart(q) && q + 1 < end && in[q + 1] != '\r' && in[q + 1] != '\n';
    if (!stuffed) out.content += in[q];
  }
  return out;
}

void expectsame(const readout& got, const readout& want, std::string_view input, const char* how) {
  std::string shown = testing::PrintToString(std::string(input));
  EXPECT_EQ(got.content, want.content) << how << " " << shown;
  EXPECT_EQ(got.ended, want.ended) << how << " " << shown;
  EXPECT_EQ(got.used, want.used) << how << " " << shown;
  EXPECT_EQ(got.held, want.held) << how << " " << shown;
}

struct dotcase {
  const char* what;
  std::string in;
  std::string content;
  bool ended;
};

TEST(DotReader, EndsOnlyAtCrLfDotCrLfAndUnstuffsLinesAfterCrLf) {
  using namespace std::string_literals;
  const dotcase cases[] = {
      {"empty message: the DATA line's CR LF is the first", ".\r\n", "", true},
      {"one line", "a\r\n.\r\n", "a\r\n", true},
      {"stuffed line loses its first dot", "..a\r\n.\r\n", ".a\r\n", true},
      {"stuffed dot line", "a\r\n..\r\n.\r\n", "a\r\n.\r\n", true},
      {"dot inside a line stays", "a.b\r\n.\r\n", "a.b\r\n", true},
      {"bytes after the end are not taken", "a\r\n.\r\nQUIT\r\n", "a\r\n", true},
      {"no end yet", "a\r\nb", "a\r\nb", false},
      {"\\n.\\n is content", "a\n.\nb", "a\n.\nb", false},
      {"\\r.\\r is content", "a\r.\rb", "a\r.\rb", false},
      {"\\r.\\n is content", "a\r.\nb", "a\r.\nb", false},
      {"\\n.\\r is content", "a\n.\rb", "a\n.\rb", false},
      {"\\n.\\r\\n is content", "a\n.\r\nb", "a\n.\r\nb", false},
      {"\\r\\n.\\n keeps its dot", "a\r\n.\nb", "a\r\n.\nb", false},
      {"\\r.\\r\\n is content", "a\r.\r\nb", "a\r.\r\nb", false},
      {"\\r\\n.\\r keeps its dot", "a\r\n.\rb", "a\r\n.\rb", false},
      {"NUL before the dot", "a\r\n\0.\r\nb"s, "a\r\n\0.\r\nb"s, false},
      {"NUL after the dot: a stuffed line", "a\r\n.\0\r\nb"s, "a\r\n\0\r\nb"s, false},
      {"CR CR LF dot: the CR LF counts", "a\r\r\n.\r\n", "a\r\r\n", true},
      {"8-bit bytes pass", "\xDE\xFF\r\n.\r\n", "\xDE\xFF\r\n", true},
  };
  for (const auto& c : cases) {
    readout got = readin(c.in);
    EXPECT_EQ(got.content, c.content) << c.what;
    EXPECT_EQ(got.ended, c.ended) << c.what;
    expectsame(readin(c.in, 1), got, c.in, "byte by byte");
  }
}

TEST(DotReader, HoldsOnlyTheUndecidedDotAndCrBetweenCalls) {
  readout dot = readin("a\r\n.");
  EXPECT_EQ(dot.content, "a\r\n");
  EXPECT_EQ(dot.held, 1u);
  readout dotcr = readin("a\r\n.\r");
  EXPECT_EQ(dotcr.content, "a\r\n");
  EXPECT_EQ(dotcr.held, 2u);
  // A CR LF or a lone CR is content whatever follows: never held.
  EXPECT_EQ(readin("a\r").held, 0u);
  EXPECT_EQ(readin("a\r\n").held, 0u);
}

TEST(DotReader, AgreesWithTheRulesForEveryShortInputAndEverySplit) {
  // Every string of up to 8 bytes over the bytes that matter, read whole,
  // byte by byte and in pieces of 3.
  const char alphabet[] = {'\r', '\n', '.', 'a'};
  std::string in;
  std::size_t checked = 0;
  for (std::size_t length = 0; length <= 8; ++length) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i) total *= 4;
    for (std::size_t k = 0; k < total; ++k) {
      in.clear();
      for (std::size_t i = 0, v = k; i < length; ++i, v /= 4) in += alphabet[v % 4];
      readout want = model(in);
      expectsame(readin(in), want, in, "whole");
      expectsame(readin(in, 1), want, in, "byte by byte");
      expectsame(readin(in, 3), want, in, "pieces of 3");
      ++checked;
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_EQ(checked, 87381u);
}

TEST(DotReader, GivesContentInViewsOfItsInput) {
  // Nothing is copied: a long line comes back as the caller's own bytes.
  std::string line(100000, 'x');
  line += "\r\n.\r\n";
  dotreader reader;
  dotreader::piece p = reader.next(line);
  EXPECT_EQ(p.content.data(), line.data());
  EXPECT_EQ(p.content.size(), 100002u);
  EXPECT_TRUE(reader.ended());
}

}  // namespace

}  // namespace kx
