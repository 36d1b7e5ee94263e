/*
 * Checks that flagfolder puts the byte '1' at offset 37 and 0xDE at offset 38 of FOLDER.INI only
 * when its first line reaches that far. A first line of 38 characters or fewer, a file of 36 bytes
 * with no line break, and an empty file stay as they are. Each case runs flagfolder twice to show
 * a second run changes nothing. A second test shows a missing file is not created.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace kx {

namespace {

// A first line of n characters: "0123456789012..." so that each offset shows.
std::string line(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

std::string marked(std::string text) {
  // Pads to 39 bytes so offsets 37 and 38 exist: line(37) grows by two bytes and line(38) by one,
  // and both are overwritten below, while line(60) keeps its size.
  text.resize(std::max<std::size_t>(text.size(), 39));
  text[37] = '1';
  text[38] = '\xDE';
  return text;
}

struct inicase {
  const char* what;
  std::string before;
  std::string after;
};

TEST(FlagFolder, WritesTheMarkerOnlyWhereTheFirstLineHoldsIt) {
  const std::string next = "Second=line\r\n";
  // A lone CR counts as a character, so line(38) plus "\r" is 39 bytes long and gets marked.
  const inicase cases[] = {
      {"three letters, CR LF", "abc\r\ndef\r\n", "abc\r\ndef\r\n"},
      {"36 characters", line(36) + "\r\n" + next, line(36) + "\r\n" + next},
      {"37 characters", line(37) + "\r\n" + next, line(37) + "\r\n" + next},
      {"38 characters", line(38) + "\r\n" + next, line(38) + "\r\n" + next},
      {"38 characters, bare LF", line(38) + "\n" + next, line(38) + "\n" + next},
      {"39 characters", line(39) + "\r\n" + next, marked(line(39)) + "\r\n" + next},
      {"39 characters, bare LF", line(39) + "\n" + next, marked(line(39)) + "\n" + next},
      {"60 characters", line(60) + "\r\n" + next, marked(line(60)) + "\r\n" + next},
      {"60 characters, bare LF", line(60) + "\n" + next, marked(line(60)) + "\n" + next},
      {"no line break, 36 bytes", line(36), line(36)},
      {"no line break, 37 bytes: grows by two", line(37), marked(line(37))},
      {"no line break, 38 bytes: grows by one", line(38), marked(line(38))},
      {"no line break, 45 bytes", line(45), marked(line(45))},
      {"lone CR is a character", line(38) + "\r", marked(line(38))},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    account a;
    outboxdir dir(testenv());
    ASSERT_TRUE(dir.open(a.path).ok());
    writefile(a.file("FOLDER.INI"), c.before);
    flagfolder(dir);
    EXPECT_EQ(readfile(a.file("FOLDER.INI")), c.after) << c.what;
    flagfolder(dir);  // a second run writes the same bytes again
    EXPECT_EQ(readfile(a.file("FOLDER.INI")), c.after) << c.what << ", second run";
  }
}

TEST(FlagFolder, NeverCreatesTheSettingsFile) {
  account a;
  outboxdir dir(testenv());
  ASSERT_TRUE(dir.open(a.path).ok());
  flagfolder(dir);
  EXPECT_FALSE(exists(a.file("FOLDER.INI")));
}

}  // namespace

}  // namespace kx
