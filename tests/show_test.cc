#include "show.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(AppendShown, EscapesControlBytesAndPassesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"Lunch?", "Lunch?"},
      {"tab\there", "tab\\x09here"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"del\x7F", "del\\x7F"},
      {"Caf\xE9 \xFF \x80\x9B", "Caf\xE9 \xFF \x80\x9B"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string shown = "[";
    appendshown(shown, in);
    EXPECT_EQ(shown, "[" + out) << testing::PrintToString(in);
  }
}

TEST(AppendLatin1, GivesEachByteAsTheCharacterOfItsValue) {
  std::string out;
  appendlatin1(out, "a\xE9\xFF\x80\x01");
  EXPECT_EQ(out, "a\xC3\xA9\xC3\xBF\xC2\x80\x01");
  // Every byte, and back: two-byte sequences give the byte's top two bits and the rest.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8;
  appendlatin1(utf8, all);
  std::string back;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      back += static_cast<char>(c);
    } else {
      ASSERT_TRUE(c == 0xC2 || c == 0xC3) << i;
      back += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  EXPECT_EQ(back, all);
}

TEST(AppendDate, WritesTheFullYear) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 2;
  when.tm_hour = 6;
  when.tm_min = 5;
  when.tm_sec = 4;
  std::string out;
  appenddate(out, when, ' ');
  appenddate(out, when, 'T');
  EXPECT_EQ(out, "2026-12-02 06:05:042026-12-02T06:05:04");
}

TEST(ReadDuration, TakesWholeNumbersWithUnits) {
  const std::pair<const char*, std::int64_t> good[] = {
      {"36h", 36 * 3600}, {"90m", 5400},      {"2d", 172800},
      {"45s", 45},        {"0s", 0},          {"1d12h", 129600},
      {"1h1d", 90000},    {"1h30m15s", 5415}, {"36500d", 36500LL * 86400},
  };
  for (const auto& [text, seconds] : good) {
    std::int64_t n = -1;
    EXPECT_TRUE(readduration(text, &n)) << text;
    EXPECT_EQ(n, seconds) << text;
  }
  for (const char* bad : {"", "36", "h", "1.5h", "-1h", "1w", "1 h", "36H", "99999999999999999999s", "40000d"}) {
    std::int64_t n = -1;
    EXPECT_FALSE(readduration(bad, &n)) << bad;
  }
}

TEST(AgeInWords, ShowsTheTwoLargestUnits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"},      {45, "45s"},         {60, "1m0s"},         {3599, "59m59s"},
      {3600, "1h0m"}, {50 * 3600, "2d2h"}, {86400 + 59, "1d0h"}, {-5, "0s"},
  };
  for (const auto& [seconds, words] : cases) EXPECT_EQ(ageinwords(seconds), words) << seconds;
}

}  // namespace
