/*
 * Tests how header lines are taken into a msginfo and where reading of the header block stops.
 * takeheader takes one line into the msginfo and returns true only for a line that opens with the
 * exact keyword "X-mailer:". readheader pulls lines through a crlfreader until that line and
 * leaves the rest of the input for the body. Its tests write a scratch file and read it back with
 * block sizes of several widths.
 */
#include "kxpost/header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

namespace kx {

namespace {

using opt = std::optional<std::string>;
// An empty optional stands for a field that no line set.
const opt none;

// One table row: the lines fed in their order, then the value each field should hold afterwards,
// where none means the field stays unset.
struct headercase {
  const char* what;
  std::vector<std::string> lines;
  opt toname, toaddr, cc, bcc, subject;
};

// Feeds every line into the same msginfo, so a later line can overwrite or add to what an earlier
// one set; a line that ends the block fails the test.
msginfo take(const std::vector<std::string>& lines) {
  msginfo info;
  for (const auto& line : lines) EXPECT_FALSE(takeheader(line, info)) << line;
  return info;
}

TEST(TakeHeader, KeepsToCcBccAndSubjectAsTheLinesGiveThem) {
  // 300 bytes, so a subject longer than any short fixed buffer has to come back whole.
  const std::string longsubject(300, 's');
  const headercase cases[] = {
      {"name and address", {"To: John Smith <js@x.org>\n"}, "John Smith", "js@x.org", none, none, none},
      {"bare address, without its LF", {"To: js@x.org\n"}, none, "js@x.org", none, none, none},
      {"empty To", {"To:\n"}, none, "", none, none, none},
      {"To with no value part at all", {"To:"}, none, none, none, none, none},
      {"no blank before <", {"To: Bob<bob@x>\n"}, "Bob", "bob@x", none, none, none},
      {"tab before <", {"To: Bob\t<bob@x>\n"}, "Bob", "bob@x", none, none, none},
      {"nothing before <", {"To: <ann@x>\n"}, none, "ann@x", none, none, none},
      {"no > after <", {"To: Ann <ann@x\n"}, "Ann", "ann@x", none, none, none},
      {"> before < does not count", {"To: a>b <c@x>\n"}, "a>b", "c@x", none, none, none},
      {"later bare address keeps earlier name", {"To: Ann <a@x>\n", "To: b@x\n"}, "Ann", "b@x", none, none, none},
      {"Cc with value", {"Cc: c@x\n"}, none, none, "c@x", none, none},
      {"Cc too short", {"Cc:\n"}, none, none, none, none, none},
      {"Cc of a lone LF", {"Cc: \n"}, none, none, "", none, none},
      {"Bcc is not Cc", {"Bcc: b@x\n"}, none, none, none, "b@x", none},
      {"CC in capitals is dropped", {"CC: c@x\n"}, none, none, none, none, none},
      {"Subject too short", {"Subject:\n"}, none, none, none, none, none},
      {"Subject of a lone LF", {"Subject: \n"}, none, none, none, none, ""},
      {"second Subject wins", {"Subject: one\n", "Subject: two\n"}, none, none, none, none, "two"},
      {"lower-case keyword is dropped", {"subject: x\n"}, none, none, none, none, none},
      {"blank before keyword is dropped", {" To: x@y\n"}, none, none, none, none, none},
      {"From line is dropped", {"From: someone@x\n"}, none, none, none, none, none},
      {"long Subject kept whole", {"Subject: " + longsubject + "\n"}, none, none, none, none, longsubject},
      {"keyword deep in a long line is data",
       {"X-Long: " + longsubject + "Subject: no\n"},
       none,
       none,
       none,
       none,
       none},
      {"NUL and 8-bit bytes are data",
       {std::string("Subject: a\0\xDE\xFF\n", 14)},
       none,
       none,
       none,
       none,
       std::string("a\0\xDE\xFF", 4)},
  };
  for (const auto& c : cases) {
    msginfo info = take(c.lines);
    EXPECT_EQ(info.toname, c.toname) << c.what;
    EXPECT_EQ(info.toaddr, c.toaddr) << c.what;
    EXPECT_EQ(info.cc, c.cc) << c.what;
    EXPECT_EQ(info.bcc, c.bcc) << c.what;
    EXPECT_EQ(info.subject, c.subject) << c.what;
  }
}

// Only "X-mailer" with a lower-case m, at the very start of the line, ends the block, and it does
// so even with no value and no LF after the colon.
TEST(TakeHeader, OnlyTheExactXMailerKeywordEndsTheBlock) {
  msginfo info;
  EXPECT_FALSE(takeheader("X-Mailer: other\n", info));
  EXPECT_FALSE(takeheader("x-mailer: other\n", info));
  EXPECT_FALSE(takeheader(" X-mailer: other\n", info));
  EXPECT_TRUE(takeheader("X-mailer: other\n", info));
  EXPECT_TRUE(takeheader("X-mailer:", info));
}

struct readresult {
  msginfo info;
  bool ended = false;
  std::string rest;  // what is left for the body
};

// Returns what readheader took, whether it saw the end of the block, and every byte the reader
// still holds afterwards, which shows exactly where reading stopped.
readresult readfrom(const std::string& input, std::size_t blocksize) {
  scratchdir dir;
  writefile(dir / "in", input);
  int fd = ::open((dir / "in").c_str(), O_RDONLY);
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> from = borrowed(fd);
  crlfreader in(*from, stop, blocksize);
  readresult r;
  EXPECT_TRUE(readheader(in, r.info, &r.ended).ok());
  // Drains until fill fails or brings no more data, which is the end of the input.
  while (in.fill().ok() && !in.data().empty()) {
    r.rest.append(in.data().data(), in.data().size());
    in.consume(in.data().size());
  }
  ::close(fd);
  return r;
}

TEST(ReadHeader, StopsRightAfterTheXMailerLineWhateverTheBlockSize) {
  const std::string input =
      "Subject: hi\r\nX-Other: " + std::string(1000, 'x') + "\r\nTo: A <a@x>\r\nX-mailer: m\r\n\r\nbody\r\n";
  // Blocks of 2, 3 and 5 bytes split the 1000-byte line and the CR LF pairs across fills, while
  // 65536 takes the whole input at once; the rest must be "\nbody\n" in every case.
  for (std::size_t blocksize : {2, 3, 5, 64, 65536}) {
    readresult r = readfrom(input, blocksize);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.info.subject, "hi");
    EXPECT_EQ(r.info.toname, "A");
    EXPECT_EQ(r.rest, "\nbody\n") << "blocks of " << blocksize;
  }
}

TEST(ReadHeader, InputThatEndsInTheHeaderBlockNeverEndsIt) {
  // "Subject: s" has no line break but is still taken; without an X-mailer line the block never
  // ends, and empty input ends nothing.
  readresult r = readfrom("To: a@x\r\nSubject: s", 4);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.info.toaddr, "a@x");
  EXPECT_EQ(r.info.subject, "s");
  EXPECT_TRUE(readfrom("X-mailer: last line without a break", 4).ended);
  EXPECT_FALSE(readfrom("", 4).ended);
}

TEST(ReadHeader, ADroppedLineOfManyMegabytesIsOneLine) {
  // 3 << 20 is 3 MiB of 'y', so "Subject: injected" sits deep inside the one X-Junk line; it must
  // be dropped as data, and the later real Subject line wins.
  const std::string hidden = std::string(3 << 20, 'y') + "Subject: injected\n";
  readresult r = readfrom("X-Junk: " + hidden + "Subject: real\nX-mailer: m\n", 65536);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.info.subject, "real");
}

}  // namespace

}  // namespace kx
