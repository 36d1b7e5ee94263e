// The header block and the body of a standard message, fed in blocks of
// every size: where a block ends must never change what is read.
#include "stdmsg/msgstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testutil.h"

namespace kx {

namespace {

struct split {
  // The header lines kept, each break turned into LF, whatever form it had in the input.
  std::string fields;
  std::string body;  // bodystart() and the rest of the input
};

// Feeds input to a headerblock in pieces of `piece` bytes (all at once for 0).
split splitmessage(std::string_view input, std::size_t piece) {
  headerblock head;
  split out;
  std::size_t at = 0;
  while (!head.ended() && at < input.size()) {
    std::string_view block = input.substr(at, piece == 0 ? input.size() : piece);
    std::size_t taken = 0;
    EXPECT_TRUE(head.feed(block, &taken).ok());
    // Before the header ends, each fed byte must be taken; a short take is allowed only on the
    // call that ends it.
    EXPECT_TRUE(head.ended() || taken == block.size());
    at += head.ended() ? taken : block.size();
  }
  // Input that ends inside the header, with no empty line or no break after the last field, is
  // closed with finish so the last field still counts.
  if (!head.ended()) head.finish();
  out.fields = head.fields();
  out.body = head.bodystart() + std::string(input.substr(at));
  return out;
}

struct headcase {
  const char* what;
  std::string input;
  std::string fields;
  std::string body;
};

// A field is a non-empty name with no blank or 8-bit byte, then optional blanks, then a colon; a
// name of 998 bytes is taken but one of 1000 is not. The first empty line ends the header and is
// dropped. The first line that is neither a field nor a continuation starts the body, which keeps
// its own line breaks. Only a From line first in the input is skipped.
TEST(Headerblock, EndsWhereAStandardHeaderEndsHoweverTheInputIsCut) {
  const headcase cases[] = {
      {"an empty line ends it", "To: a@x\nSubject: s\n\nbody\n", "To: a@x\nSubject: s\n", "body\n"},
      {"CR LF line breaks", "To: a@x\r\nSubject: s\r\n\r\nbody\r\n", "To: a@x\nSubject: s\n", "body\r\n"},
      {"lone CR line breaks", "To: a@x\rSubject: s\r\rbody\r", "To: a@x\nSubject: s\n", "body\r"},
      {"CR CR LF: a line break, then the empty line", "To: a@x\r\r\nbody", "To: a@x\n", "body"},
      {"continuation lines stay as they came", "Subject: one\n two\n\tthree\nTo: a@x\n\nb",
       "Subject: one\n two\n\tthree\nTo: a@x\n", "b"},
      {"a line that is no field starts the body", "To: a@x\nhi there\nmore\n", "To: a@x\n", "hi there\nmore\n"},
      {"no header at all", "hi\n", "", "hi\n"},
      {"a word and a colon after a blank is no field", "Hello world: x\n", "", "Hello world: x\n"},
      {"a blank before the colon", "Subject : s\n\nb", "Subject : s\n", "b"},
      {"a colon first is no field", ":x\n", "", ":x\n"},
      {"an 8-bit byte in a name is no field", "T\xF6: x\n\nb", "", "T\xF6: x\n\nb"},
      {"a first line that starts with a blank is body", " To: a@x\n\nb", "", " To: a@x\n\nb"},
      {"a leading mbox From line is skipped", "From alice@x Sat Dec 12 10:00:00 2026\nTo: a@x\n\nb", "To: a@x\n", "b"},
      {"From with a colon is a field", "From: a@x\n\nb", "From: a@x\n", "b"},
      {"a later From line is body", "To: a@x\nFrom a@x\n", "To: a@x\n", "From a@x\n"},
      {"an mbox line alone", "From a@x Sat Dec 12 10:00:00 2026\n", "", ""},
      {"no line break at the end", "To: a@x\nSubject: s", "To: a@x\nSubject: s\n", ""},
      {"a lone dot is body", "To: a@x\n.\nrest\n", "To: a@x\n", ".\nrest\n"},
      {"empty input", "", "", ""},
      {"an empty line first", "\n\nbody", "", "\nbody"},
      {"only an empty line", "\r\n", "", ""},
      {"a word without a colon at the end of input", "To: a@x\nFrom", "To: a@x\n", "From"},
      {"a name longer than a line may be", std::string(1000, 'x') + ":v\n", "", std::string(1000, 'x') + ":v\n"},
      {"a name as long as a line may be", std::string(998, 'x') + ":v\n\n", std::string(998, 'x') + ":v\n", ""},
      {"NUL and 0xDE in a value", std::string("Subject: a\0\xDE\n\nb", 15), std::string("Subject: a\0\xDE\n", 13), "b"},
  };
  for (const headcase& c : cases) {
    // Piece 0 feeds the whole input at once; 1, 2, 3, 5 and 7 cut it at every offset class, so a
    // break such as CR CR LF lands across feeds.
    for (std::size_t piece : {0, 1, 2, 3, 5, 7}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      split got = splitmessage(c.input, piece);
      EXPECT_EQ(got.fields, c.fields);
      EXPECT_EQ(got.body, c.body);
    }
  }
}

// A Subject value of maxsize bytes pushes the header block past the limit; feed fails as refused
// both when fed whole and in 4096-byte blocks. The loop stops at the first failed status.
TEST(Headerblock, AHeaderBlockOver1MiBIsRefusedAndALongBodyLineIsNot) {
  const std::string value(headerblock::maxsize, 'v');
  for (std::size_t piece : {std::size_t{0}, std::size_t{4096}}) {
    headerblock head;
    std::string input = "Subject: " + value + "\n\nbody";
    status s;
    for (std::size_t at = 0; s.ok() && !head.ended() && at < input.size(); at += piece == 0 ? input.size() : piece) {
      std::size_t taken = 0;
      s = head.feed(std::string_view(input).substr(at, piece == 0 ? input.size() : piece), &taken);
    }
    EXPECT_EQ(s.what(), status::kind::refused);
    EXPECT_EQ(s.line(), "the header block is longer than 1 MiB; nothing was filed");
  }
  // A first line that is body is never held, however long.
  std::string body(3 * headerblock::maxsize, 'b');
  // The limit applies only to the header block, so a first line of three times maxsize with no
  // colon comes back whole as body with no fields.
  split got = splitmessage(body, 65536);
  EXPECT_EQ(got.fields, "");
  EXPECT_EQ(got.body.size(), body.size());
}

// The body stored by a bodycopy fed in pieces, and the characters counted.
struct stored {
  // What the file holds after closing; size is bodycopy's own count, and ended says a dot line was
  // seen.
  std::string bytes;
  std::int64_t size = 0;
  bool ended = false;
};

// dotends makes a lone-dot line end the message. Feeding stops once copy ends; the inner scope
// closes the file before it is read back.
stored copied(std::string_view body, bool dotends, std::size_t piece) {
  scratchdir dir;
  std::string path = dir / "message";
  stored out;
  {
    outfile file;
    EXPECT_EQ(openout(file, path, O_CREAT | O_EXCL), 0);
    bodycopy copy(file, dotends);
    for (std::size_t at = 0; at < body.size() && !copy.ended(); at += piece) {
      EXPECT_TRUE(copy.feed(body.substr(at, piece)).ok());
    }
    out.size = copy.size();
    out.ended = copy.ended();
    EXPECT_TRUE(file.close().ok());
  }
  out.bytes = readfile(path);
  return out;
}

// What a stored text counts: each CR LF is one character.
std::int64_t characters(const std::string& stored) {
  return static_cast<std::int64_t>(stored.size() -
                                   static_cast<std::size_t>(std::count(stored.begin(), stored.end(), '\n')));
}

struct bodycase {
  const char* what;
  std::string in;
  std::string withdot;     // stored when a lone dot ends the message
  std::string withoutdot;  // stored with -i
};

// With dotends, a line holding just "." ends the message: neither the dot nor anything after it is
// stored, but the break before it stays. The dot line may end with any break or with the input
// itself, so "a\n." stores "a\r\n". Without dotends the dot is plain text, and ended stays false.
TEST(Bodycopy, ALineHoldingASingleDotEndsTheMessageOnlyWithoutI) {
  const bodycase cases[] = {
      {"a dot line in the middle", "a\n.\nb\n", "a\r\n", "a\r\n.\r\nb\r\n"},
      {"a dot line first", ".\nb\n", "", ".\r\nb\r\n"},
      {"a dot at the very end", "a\n.", "a\r\n", "a\r\n."},
      {"a dot alone", ".", "", "."},
      {"CR LF around the dot", "a\r\n.\r\nb", "a\r\n", "a\r\n.\r\nb"},
      {"lone CRs around the dot", "a\r.\rb", "a\r\n", "a\r\n.\r\nb"},
      {"two dots stay", "a\n..\nb", "a\r\n..\r\nb", "a\r\n..\r\nb"},
      {"a dot with more on its line stays", "a\n.b\n", "a\r\n.b\r\n", "a\r\n.b\r\n"},
      {"a dot inside a line stays", "a.\n b .\n", "a.\r\n b .\r\n", "a.\r\n b .\r\n"},
      {"no dot", "line\rline\r\nline\n", "line\r\nline\r\nline\r\n", "line\r\nline\r\nline\r\n"},
  };
  for (const bodycase& c : cases) {
    for (std::size_t piece : {1, 2, 3, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      stored dot = copied(c.in, true, piece);
      EXPECT_EQ(dot.bytes, c.withdot);
      stored nodot = copied(c.in, false, piece);
      EXPECT_EQ(nodot.bytes, c.withoutdot);
      EXPECT_FALSE(nodot.ended);
      EXPECT_EQ(dot.size, characters(c.withdot));
      EXPECT_EQ(nodot.size, characters(c.withoutdot));
    }
  }
}

// "kept\n." alone cannot end the message, because more might follow the dot on its line. The LF of
// the next feed completes the dot line, so the rest of that call and every later feed is dropped.
// The size is 5: "kept" plus one break.
TEST(Bodycopy, NothingIsStoredOnceTheDotLineCame) {
  scratchdir dir;
  std::string path = dir / "message";
  outfile file;
  ASSERT_EQ(openout(file, path, O_CREAT | O_EXCL), 0);
  bodycopy copy(file, true);
  ASSERT_TRUE(copy.feed("kept\n.").ok());
  EXPECT_FALSE(copy.ended());
  ASSERT_TRUE(copy.feed("\nnot kept\n").ok());
  EXPECT_TRUE(copy.ended());
  ASSERT_TRUE(copy.feed("nor this\n").ok());
  ASSERT_TRUE(file.close().ok());
  EXPECT_EQ(readfile(path), "kept\r\n");
  EXPECT_EQ(copy.size(), 5);
}

}  // namespace

}  // namespace kx
