/*
 * Checks how mbox input is split into messages. messagesof writes the input to a scratch file,
 * reads it back through a crlfreader with a chosen block size, and collects what mboxreader yields
 * one message at a time, joining each message's pieces. The first test runs every case at several
 * block sizes, so where a read ends must never change the split. The second test checks
 * isseparator on single lines, telling a sender-and-date separator from a line of prose.
 */
#include "kxoutbox/mbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

// The messages an mboxreader finds in input, read through blocks of the
// given size, each put together from its pieces.
std::vector<std::string> messagesof(const std::string& input, std::size_t blocksize) {
  scratchdir dir;
  writefile(dir / "in", input);
  // The descriptor is closed by hand once the loop ends, so the readers built on it must not read
  // past that point.
  int fd = ::open((dir / "in").c_str(), O_RDONLY);
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> from = borrowed(fd);
  // blocksize is how many bytes crlfreader takes per read; sizes as small as 2 make separators, CR
  // LF pairs and quote runs straddle two reads.
  crlfreader in(*from, stop, blocksize);
  mboxreader mbox(in);
  std::vector<std::string> found;
  // nextmessage sets more to false when no message follows, so empty input collects nothing and
  // returns an empty vector.
  for (;;) {
    bool more = false;
    EXPECT_TRUE(mbox.nextmessage(&more).ok());
    if (!more) break;
    std::string message;
    // A message arrives in pieces and an empty piece ends it, so a message with no bytes at all is
    // pushed as an empty string.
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

// messages lists what each message should read, in order, with its separator gone, CR LF turned to
// LF and one leading > taken from quoted From lines.
struct mboxcase {
  const char* what;
  std::string input;
  std::vector<std::string> messages;
};

// Separator lines as mutt, Postfix and git format-patch write them.
const std::string froma = "From a@x.org Mon Sep 17 00:00:00 2001\n";
// The two blanks before the one-digit day are the padded date form, which still counts as a
// separator.
const std::string fromb = "From MAILER-DAEMON Tue Sep  4 09:05:00 2001\n";

// Input is an mbox only when its first line is a separator; after an empty first line, a header,
// or >From, the whole input comes back untouched as one message. In an mbox, the single empty line
// before the next separator belongs to neither message: froma + "body\n\n" + fromb gives "body\n",
// while a second empty line stays with the message.
TEST(MboxReader, SplitsAtSeparatorLinesAfterEmptyLinesAndUnquotesFrom) {
  const mboxcase cases[] = {
      {"empty input", "", {}},
      {"two messages",
       froma + "A: 1\n\nbody a\n\n" + fromb + "B: 2\n\nbody b\n",
       {"A: 1\n\nbody a\n", "B: 2\n\nbody b\n"}},
      {"any From line first is a separator", "From a\nbody\n\n" + fromb + "x\n", {"body\n", "x\n"}},
      {"the empty line that ends the input goes", froma + "body\n\n", {"body\n"}},
      {"two empty lines: the first is the message's", froma + "body\n\n\n" + fromb + "x\n", {"body\n\n", "x\n"}},
      {"From not after an empty line is text",
       froma + "body\n" + fromb + "From me, hello\n",
       {"body\n" + fromb + "From me, hello\n"}},
      {"From prose after an empty line is text",
       froma + "body\n\nFrom the start this\n\nFrom here on it grows.\n",
       {"body\n\nFrom the start this\n\nFrom here on it grows.\n"}},
      {"a date with words after it is text",
       froma + "x\n\nFrom me Mon Sep 17 00:00:00 2001 onwards\n",
       {"x\n\nFrom me Mon Sep 17 00:00:00 2001 onwards\n"}},
      {"a From line past the limit is text",
       froma + "x\n\nFrom " + std::string(5000, 'y') + "\nz\n",
       {"x\n\nFrom " + std::string(5000, 'y') + "\nz\n"}},
      {"quoted From lines lose one >", froma + ">From x\n>>From y\n>Fromage\n>\n", {"From x\n>From y\n>Fromage\n>\n"}},
      {"CR LF line ends",
       "From a@x Mon Sep 17 00:00:00 2001\r\nbody\r\n\r\nFrom b@x Mon Sep 17 00:00:00 2001\r\nx\r\n",
       {"body\n", "x\n"}},
      {"not an mbox: one message as it is", "To: b@x\n\n>From q\n\n" + froma, {"To: b@x\n\n>From q\n\n" + froma}},
      {"not an mbox, starting with >From", ">From q\nx\n", {">From q\nx\n"}},
      {"an empty first line: not an mbox", "\n" + froma + "x\n", {"\n" + froma + "x\n"}},
      {"a message with nothing in it", froma + "\n" + fromb + "x\n", {"", "x\n"}},
      {"no line break at the end", froma + "body", {"body"}},
      {"a separator without a line break ends the input",
       froma + "body\n\n" + fromb.substr(0, fromb.size() - 1),
       {"body\n", ""}},
      {"a long quote run", froma + std::string(10000, '>') + "From x\n", {std::string(9999, '>') + "From x\n"}},
  };
  for (const mboxcase& c : cases) {
    // Block sizes 2, 3, 7 and 4096 cut each input in different places; for example, the 10000->
    // run read 2 bytes at a time must still lose exactly one >.
    for (std::size_t blocksize : {2, 3, 7, 4096}) {
      EXPECT_EQ(messagesof(c.input, blocksize), c.messages) << c.what << ", blocks of " << blocksize;
    }
  }
}

// A line is a separator when From and one blank are followed by a sender with no blanks, then
// weekday, month, day, hh:mm or hh:mm:ss and a four-digit year. A numeric +hhmm or upper-case zone
// may stand before or after the year, but not both. Trailing blanks are allowed; trailing words,
// lower-case From or a doubled blank are not.
TEST(MboxReader, TellsSeparatorLinesByTheirSenderAndDate) {
  struct linecase {
    const char* line;
    bool separator;
  };
  const linecase cases[] = {
      {"From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001", true},  // git format-patch
      {"From alice@example.org Sat Dec 12 10:00:00 2026", true},                         // mutt
      {"From <> Sat Dec 12 10:00:00 2026", true},
      {"From MAILER-DAEMON Fri Jan  2 03:04:05 2026", true},
      {"From a@b Fri Jan 2 03:04 2026", true},
      {"From a@b Fri Jan 02 03:04:05 +0100 2026", true},
      {"From a@b Fri Jan 02 03:04:05 2026 -0800", true},
      {"From a@b Fri Jan 02 03:04:05 UTC 2026", true},
      {"From a@b Fri Jan 02 03:04:05 2026 CEST", true},
      {"From a@b\tFri Jan 02 03:04:05 2026  ", true},
      {"From the start this", false},
      {"From here on it grows.", false},
      {"From a@b Fri Jan 02 03:04:05 2026 onwards", false},
      {"From a@b Fri Jan 02 03:04:05 +0100 2026 UTC", false},
      {"From a@b Fri Jan 02 03:04:05 utc 2026", false},
      {"From a@b Fri Jan 02 03:04:05 +01 2026", false},
      {"From Fri Jan 02 03:04:05 2026", false},  // no sender
      {"From  a@b Fri Jan 02 03:04:05 2026", false},
      {"From a@b Fry Jan 02 03:04:05 2026", false},
      {"From a@b Fri Jab 02 03:04:05 2026", false},
      {"From a@b Fri Jan 123 03:04:05 2026", false},
      {"From a@b Fri Jan 02 3:04:05 2026", false},
      {"From a@b Fri Jan 02 03:04:5 2026", false},
      {"From a@b Fri Jan 02 03-04-05 2026", false},
      {"From a@b Fri Jan 02 03:04:05 26", false},
      {"From a@b Fri Jan 02 03:04:05", false},
      {"From a b Fri Jan 02 03:04:05 2026", false},
      {">From a@b Fri Jan 02 03:04:05 2026", false},
      {"from a@b Fri Jan 02 03:04:05 2026", false},
      {"From ", false},
  };
  for (const linecase& c : cases) EXPECT_EQ(isseparator(c.line), c.separator) << c.line;
}

}  // namespace

}  // namespace kx
