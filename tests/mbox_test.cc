#include "mbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The messages an mboxreader finds in input, read through blocks of the
// given size, each put together from its pieces.
std::vector<std::string> messagesof(const std::string& input, std::size_t blocksize) {
  scratchdir dir;
  writefile(dir / "in", input);
  int fd = ::open((dir / "in").c_str(), O_RDONLY);
  interrupts signals;
  std::unique_ptr<file> from = borrowed(fd);
  crlfreader in(*from, signals, blocksize);
  mboxreader mbox(in);
  std::vector<std::string> found;
  for (;;) {
    bool more = false;
    EXPECT_TRUE(mbox.nextmessage(&more).ok());
    if (!more) break;
    std::string message;
    for (;;) {
      std::string_view piece;
      EXPECT_TRUE(mbox.piece(&piece).ok());
      if (piece.empty()) break;
      message += piece;
    }
    found.push_back(message);
  }
  ::close(fd);
  return found;
}

struct mboxcase {
  const char* what;
  std::string input;
  std::vector<std::string> messages;
};

TEST(MboxReader, SplitsAtFromLinesAfterEmptyLinesAndUnquotesFrom) {
  const mboxcase cases[] = {
      {"empty input", "", {}},
      {"two messages",
       "From a Mon\nA: 1\n\nbody a\n\nFrom b Tue\nB: 2\n\nbody b\n",
       {"A: 1\n\nbody a\n", "B: 2\n\nbody b\n"}},
      {"the empty line that ends the input goes", "From a\nbody\n\n", {"body\n"}},
      {"two empty lines: the first is the message's", "From a\nbody\n\n\nFrom b\nx\n", {"body\n\n", "x\n"}},
      {"From not after an empty line is text", "From a\nbody\nFrom me, hello\n", {"body\nFrom me, hello\n"}},
      {"quoted From lines lose one >", "From a\n>From x\n>>From y\n>Fromage\n>\n", {"From x\n>From y\n>Fromage\n>\n"}},
      {"CR LF line ends", "From a\r\nbody\r\n\r\nFrom b\r\nx\r\n", {"body\n", "x\n"}},
      {"not an mbox: one message as it is", "To: b@x\n\n>From q\n\nFrom z\n", {"To: b@x\n\n>From q\n\nFrom z\n"}},
      {"not an mbox, starting with >From", ">From q\nx\n", {">From q\nx\n"}},
      {"an empty first line: not an mbox", "\nFrom a\nx\n", {"\nFrom a\nx\n"}},
      {"a message with nothing in it", "From a\n\nFrom b\nx\n", {"", "x\n"}},
      {"no line break at the end", "From a\nbody", {"body"}},
      {"a long quote run", "From a\n" + std::string(10000, '>') + "From x\n", {std::string(9999, '>') + "From x\n"}},
  };
  for (const mboxcase& c : cases) {
    for (std::size_t blocksize : {2, 3, 7, 4096}) {
      EXPECT_EQ(messagesof(c.input, blocksize), c.messages) << c.what << ", blocks of " << blocksize;
    }
  }
}

}  // namespace
