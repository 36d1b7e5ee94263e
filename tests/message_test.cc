/*
 * Tests how an outgoing message is stored. folder turns CR LF, lone CR and lone LF into one CR LF
 * each and counts every break as a single character. writeheader writes the header lines and
 * leaves their count in the msginfo size. copybody copies a body read through a crlfreader, and
 * createmessage makes a new message file in an outbox folder. Each file is written in a scratch
 * directory and read back whole, so the tests compare exact stored bytes as well as counts.
 */
#include "core/message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "testutil.h"

namespace kx {

namespace {

// text as a folder stores it, and the characters it counts.
std::string folded(const std::string& text, std::int64_t* count) {
  // The buffer allows two stored bytes per input byte, the most a lone CR or LF grows to; fold
  // returns how many bytes it wrote, and the string is cut to that.
  std::string stored(2 * text.size(), '\0');
  folder f;
  stored.resize(f.fold(text.data(), text.size(), stored.data(), count));
  return stored;
}

struct foldcase {
  std::string in;
  std::string stored;
  // Characters counted for the input, where each line break, whatever its form, is one.
  std::int64_t count;
};

// "\r\r\n" is a lone CR followed by a CR LF pair, so it stores two CR LFs and counts 2. "\n\r" is
// an LF then a lone CR, not a pair: also two breaks.
TEST(Folder, StoresCrLfCrAndLfAsOneCrLfEachAndCountsThemOnce) {
  const foldcase cases[] = {
      {"abc\n", "abc\r\n", 4},
      {"a\rb", "a\r\nb", 3},
      {"a\r\nb", "a\r\nb", 3},
      {"\r\r\n", "\r\n\r\n", 2},
      {"\r\r", "\r\n\r\n", 2},
      {"\n\r", "\r\n\r\n", 2},
      {"\r", "\r\n", 1},
      {"", "", 0},
      {"x\r\n\r\ny", "x\r\n\r\ny", 4},
      {std::string("\0\xDE\r", 3), std::string("\0\xDE\r\n", 4), 3},
  };
  for (const auto& c : cases) {
    std::int64_t count = 0;
    EXPECT_EQ(folded(c.in, &count), c.stored) << testing::PrintToString(c.in);
    EXPECT_EQ(count, c.count) << testing::PrintToString(c.in);
  }
}

// The folder carries a CR that ended one call into the next, so an LF opening a later call, even
// after an empty call, completes the pair. "two\r" followed by "\r\n" is a lone CR and then a
// pair; the count is 3+1+3+1+1 = 9.
TEST(Folder, APairSplitBetweenCallsIsStillOneLineBreak) {
  folder f;
  std::int64_t count = 0;
  std::string out;
  for (std::string piece : {"one\r", "", "\ntwo\r", "\r\n"}) {
    std::string stored(2 * piece.size(), '\0');
    out.append(stored.data(), f.fold(piece.data(), piece.size(), stored.data(), &count));
  }
  EXPECT_EQ(out, "one\r\ntwo\r\n\r\n");
  EXPECT_EQ(count, 9);
}

// A message file written by `write` in a scratch folder, read back whole.
template <typename writer>
std::string written(writer write) {
  scratchdir dir;
  outfile out;
  EXPECT_EQ(openout(out, dir / "msg", O_CREAT | O_EXCL), 0);
  write(out);
  EXPECT_TRUE(out.close().ok());
  return readfile(dir / "msg");
}

struct headercase {
  const char* what;
  msginfo info;
  std::string stored;
  // The expected msginfo size after writeheader, with each CR LF counted as one character.
  std::int64_t size;
};

msginfo sender(std::string name, std::string addr) {
  msginfo info;
  info.fromname = std::move(name);
  info.fromaddr = std::move(addr);
  return info;
}

// A lambda without captures converts to the function pointer, so each case can adjust a copy of a
// sender inline.
msginfo with(msginfo info, void (*set)(msginfo&)) {
  set(info);
  return info;
}

TEST(WriteHeader, WritesSixLinesInOrderAndCountsThem) {
  const std::string mailer = "X-mailer: Tandu Korvex 1.1\r\n";
  const headercase cases[] = {
      {"nothing taken: empty To and Subject lines still end", sender("A", "b"),
       "From: A <b>\r\nTo: \r\nSubject: \r\n" + mailer, 11 + 5 + 10 + 27},
      {"name and address, Cc, Bcc, Subject",
       with(sender("Alice", "al@x"),
            [](msginfo& m) {
              m.toname = "Bob T";
              m.toaddr = "bob@x";
              m.cc = "c@x";
              m.bcc = "d@x";
              m.subject = "Hi";
            }),
       "From: Alice <al@x>\r\nTo: Bob T <bob@x>\r\nCc: c@x\r\nBcc: d@x\r\nSubject: Hi\r\n" + mailer,
       (9 + 9) + (8 + 10) + (4 + 4) + (5 + 4) + (9 + 3) + 27},
      {"a bare address", with(sender("A", "b"), [](msginfo& m) { m.toaddr = "x@y"; }),
       "From: A <b>\r\nTo: x@y\r\nSubject: \r\n" + mailer, 11 + 8 + 10 + 27},
      {"empty address of a bare To: gets its line break", with(sender("A", "b"), [](msginfo& m) { m.toaddr = ""; }),
       "From: A <b>\r\nTo: \r\nSubject: \r\n" + mailer, 11 + 5 + 10 + 27},
      {"an empty Cc", with(sender("A", "b"), [](msginfo& m) { m.cc = ""; }),
       "From: A <b>\r\nTo: \r\nCc: \r\nSubject: \r\n" + mailer, 11 + 5 + 5 + 10 + 27},
      {"a CR inside a value is a blank, counted as the line break it would have been",
       with(sender("A", "b"), [](msginfo& m) { m.subject = "a\rb\r\rc"; }),
       "From: A <b>\r\nTo: \r\nSubject: a b  c\r\n" + mailer, 11 + 5 + 16 + 27},
      {"a value ending in a CR of its own makes one line break",
       with(sender("A", "b"), [](msginfo& m) { m.subject = "s\r"; }), "From: A <b>\r\nTo: \r\nSubject: s\r\n" + mailer,
       11 + 5 + 11 + 27},
  };
  for (const auto& c : cases) {
    // A copy is taken because writeheader stores the count in the msginfo it is given.
    msginfo info = c.info;
    EXPECT_EQ(written([&](outfile& out) { ASSERT_TRUE(writeheader(out, info).ok()); }), c.stored) << c.what;
    EXPECT_EQ(info.size, c.size) << c.what;
  }
}

struct bodycase {
  std::string in;
  std::string stored;
  std::int64_t size;
};

// Reads input through a crlfreader in blocks of blocksize, copies it with copybody into a new
// message file, and passes bodycopy's character count out through size.
std::string copied(const std::string& input, std::size_t blocksize, std::int64_t* size) {
  scratchdir dir;
  writefile(dir / "in", input);
  int fd = ::open((dir / "in").c_str(), O_RDONLY);
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> from = borrowed(fd);
  crlfreader in(*from, stop, blocksize);
  std::string stored = written([&](outfile& out) {
    bodycopy body(out);
    ASSERT_TRUE(copybody(in, body).ok());
    *size = body.size();
  });
  ::close(fd);
  return stored;
}

// Block sizes 2, 3 and 4 split CR LF pairs and the 300-byte line across reads. A body that does
// not end in a break stays without one: the 19 bytes store as they are.
TEST(CopyBody, StoresEveryLineBreakAsCrLfAndCountsItOnce) {
  const std::string longline(300, 'w');
  const bodycase cases[] = {
      {"abc\r\n", "abc\r\n", 4},
      {"abc\n", "abc\r\n", 4},
      {"a\rb\r\n", "a\r\nb\r\n", 4},
      {"\r\r\n", "\r\n", 1},  // the stored CR LF reads as LF first, leaving CR LF: one break
      {"\r\r\r\n", "\r\n\r\n", 2},
      {"no break at the end", "no break at the end", 19},
      {longline + "\r\n", longline + "\r\n", 301},
      {std::string("\0\xDE\xFF\n", 4), std::string("\0\xDE\xFF\r\n", 5), 4},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    for (std::size_t blocksize : {2, 3, 4, 65536}) {
      std::int64_t size = 0;
      EXPECT_EQ(copied(c.in, blocksize, &size), c.stored) << testing::PrintToString(c.in) << " blocks of " << blocksize;
      EXPECT_EQ(size, c.size) << testing::PrintToString(c.in);
    }
  }
}

// Fifty files made in one folder must all get different names: "SZ" and six characters from digits
// and upper-case letters, with each file at the account's path for its name.
TEST(CreateMessage, MakesDistinctNewFilesNamedSZAndSixCharacters) {
  account a;
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    msginfo info;
    outfile out;
    ASSERT_TRUE(createmessage(dir, info, &out).ok());
    ASSERT_EQ(info.msgname.size(), 8u);
    EXPECT_EQ(info.msgname.substr(0, 2), "SZ");
    EXPECT_EQ(info.msgname.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2), std::string::npos)
        << info.msgname;
    EXPECT_EQ(out.path(), a.file(info.msgname));
    names.insert(info.msgname);
  }
  EXPECT_EQ(names.size(), 50u);
}

// With the directory gone, creating a file in it fails with ENOENT. The expected line builds its
// path from info.msgname, so createmessage has already chosen the name when the open fails.
TEST(CreateMessage, FailsWithThePathAndTheReasonWhenTheFolderTakesNoFile) {
  account a;
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  ::rmdir(a.outbox.c_str());  // the descriptor now names a removed directory
  msginfo info;
  outfile out;
  status s = createmessage(dir, info, &out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.line(), "cant open file [" + a.file(info.msgname) + "]: No such file or directory");
}

}  // namespace

}  // namespace kx
