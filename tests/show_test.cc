#include "kxoutbox/show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/width.h"
#include "core/words.h"

namespace kx {

namespace {

// What error lines and the system's log show of a value: the listing's
// reading and escaping, so that no C1 or bidirectional control reaches a
// terminal either.
TEST(AppendShown, EscapesControlCharactersAsTheListingDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Lunch?", "Lunch?"},
      {"tab\there", "tab\\x09here"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"del\x7F", "del\\x7F"},
      // Bytes that are not UTF-8 read as Latin-1: 0x80 to 0x9F are C1.
      {"Caf\xE9 \xFF \x80\x9B", "Caf\xC3\xA9 \xC3\xBF \\x80\\x9B"},
      // C1 and bidirectional controls written in UTF-8.
      {"a\xC2\x9B"
       "2Jb\xC2\x85",
       "a\\x9B2Jb\\x85"},
      {"x\xE2\x80\xAEtxt.exe", "x\\u202Etxt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x9C\x93",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x9C\x93"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string shown = "[";
    appendshown(shown, in);
    EXPECT_EQ(shown, "[" + out) << testing::PrintToString(in);
  }
}

TEST(AppendLatin1, SaysWhetherAByteTookTwo) {
  // Fields shorter and longer than the eight bytes read at a time, with one
  // 8-bit byte at each place.
  for (std::size_t size = 0; size <= 19; ++size) {
    std::string out;
    EXPECT_FALSE(appendlatin1(out, std::string(size, 'a'))) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string field(size, 'a');
      field[at] = '\x80';
      out.clear();
      EXPECT_TRUE(appendlatin1(out, field)) << size << " at " << at;
      EXPECT_EQ(out.size(), size + 1);
    }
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

TEST(AppendJsonString, EscapesAsTheJsonLibraryDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "Lunch?",
      ascii,
      "\"quoted\" and \\back\\",
      "a\x1B[2Jb\x07\xC2\x9B"
      "c\xE2\x80\xAE"
      "d",
      "Stra\xC3\x9F"
      "e \xF0\x9F\x98\x80",
  };
  for (const std::string& text : cases) {
    std::string out = "[";
    appendjsonstring(out, text);
    EXPECT_EQ(out, "[" + nlohmann::ordered_json(text).dump()) << testing::PrintToString(text);
  }
}

TEST(PlainText, TakesOnlyPrintableAsciiWhereverTheOtherByteIsAndNoEncodedWordWhenAsked) {
  for (bool words : {false, true}) {
    EXPECT_TRUE(plaintext("", words));
    EXPECT_TRUE(plaintext(" ~Lunch? at 12:30, {all} welcome", words));
    EXPECT_TRUE(plaintext("a=b, c?d, e?=f, =", words));
  }
  // Each byte that is not printable ASCII, at each place of a field longer
  // than the eight bytes read at a time, and in the bytes after them; and
  // "=?" at each place, which only counts when words are looked for.
  const std::string line(19, 'a');
  for (std::size_t at = 0; at < line.size(); ++at) {
    for (int b : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0x9B, 0xC3, 0xFF}) {
      std::string field = line;
      field[at] = static_cast<char>(b);
      EXPECT_FALSE(plaintext(field, false)) << b << " at " << at;
      EXPECT_FALSE(plaintext(field, true)) << b << " at " << at;
      EXPECT_FALSE(plaintext(field.substr(0, at + 1), false)) << b << " ending " << at;
    }
    if (at + 1 < line.size()) {
      std::string field = line;
      field.replace(at, 2, "=?");
      EXPECT_FALSE(plaintext(field, true)) << "=? at " << at;
      EXPECT_TRUE(plaintext(field, false)) << "=? at " << at;
    }
  }
}

TEST(AppendText, KeepsUtf8AndReadsEveryOtherByteAsLatin1) {
  struct testcase {
    std::string in;
    std::string out;
    bool multibyte;
  };
  const testcase cases[] = {
      {"Lunch?", "Lunch?", false},
      {"", "", false},
      {"Stra\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Stra\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       true},
      {"Caf\xE9 \xFF", "Caf\xC3\xA9 \xC3\xBF", false},
      {"\x9B", "\xC2\x9B", false},
      // Not UTF-8 though they look it: a longer form than needed, a
      // surrogate, past U+10FFFF, a sequence cut short, a lone continuation.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF", false},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", false},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", false},
      {"ab\xE2\x82", "ab\xC3\xA2\xC2\x82", false},
      {"\x80z", "\xC2\x80z", false},
      // Both in one field: each sequence read on its own.
      {"\xC3\xBC\xFC", "\xC3\xBC\xC3\xBC", true},
      {std::string("nul\0\x01", 5), std::string("nul\0\x01", 5), false},
  };
  for (const testcase& c : cases) {
    std::string out = "[";
    EXPECT_EQ(appendtext(out, c.in), c.multibyte) << testing::PrintToString(c.in);
    EXPECT_EQ(out, "[" + c.out) << testing::PrintToString(c.in);
  }
}

TEST(ColumnsOf, CountsZeroOneOrTwoByTheTable) {
  const std::pair<char32_t, int> cases[] = {
      {U'a', 1},    {0xE9, 1},    {0x0416, 1},   {0x0301, 0},  {0x05B0, 0}, {0x200B, 0}, {0x200D, 0},
      {0x2060, 0},  {0xFE0F, 0},  {0xFEFF, 0},   {0xE0100, 0}, {0x1160, 0}, {0x3099, 0}, {0x1100, 2},
      {0x3042, 2},  {0x4E00, 2},  {0x9FFF, 2},   {0xAC00, 2},  {0xD7A3, 2}, {0xD7A4, 1}, {0xFF21, 2},
      {0xFF61, 1},  {0x1F600, 2}, {0x1F680, 2},  {0x1F9FF, 2}, {0x2705, 2}, {0x2714, 1}, {0x20000, 2},
      {0x3FFFD, 2}, {0x40000, 1}, {0x10FFFF, 1}, {0x2026, 1},  {0x0300, 0}, {0x036F, 0}, {0x0370, 1},
  };
  for (const auto& [c, columns] : cases) EXPECT_EQ(columnsof(c), columns) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(AppendEscaped, EscapesControlCharactersAndMeasuresColumns) {
  struct testcase {
    std::string text;
    std::string shown;
    std::size_t columns;
  };
  const testcase cases[] = {
      {"Lunch?", "Lunch?", 6},
      {"tab\there\x7F", "tab\\x09here\\x7F", 15},
      {"\x1B[2J", "\\x1B[2J", 7},
      {std::string("\0", 1), "\\x00", 4},
      // C1 controls, as UTF-8 and as a Latin-1 byte's character.
      {"a\xC2\x9B"
       "b\xC2\x80\xC2\x9F",
       "a\\x9Bb\\x80\\x9F", 14},
      {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9", 2},
      // The bidirectional controls.
      {"\xE2\x80\xAE"
       "evil",
       "\\u202Eevil", 10},
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
       "\\u061C\\u200E\\u200F\\u202A\\u2066\\u2069", 36},
      // Joiners, marks and selectors take no column; wide characters two.
      {"e\xCC\x81", "e\xCC\x81", 1},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 4},
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F", 1},
      {"", "", 0},
  };
  for (const testcase& c : cases) {
    EXPECT_EQ(escapedwidth(c.text), c.columns) << testing::PrintToString(c.text);
    std::string out = "[";
    EXPECT_EQ(appendescaped(out, c.text, std::string::npos), c.columns) << testing::PrintToString(c.text);
    EXPECT_EQ(out, "[" + c.shown) << testing::PrintToString(c.text);
    // Exactly as wide as it fits: nothing is cut.
    out = "[";
    EXPECT_EQ(appendescaped(out, c.text, std::max<std::size_t>(c.columns, 1)), c.columns);
    EXPECT_EQ(out, "[" + c.shown) << testing::PrintToString(c.text);
  }
}

TEST(AppendEscaped, CutsBetweenCharactersAndEndsWithAnEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct testcase {
    std::string text;
    std::size_t columns;
    std::string shown;
    std::size_t width;
  };
  const testcase cases[] = {
      {"abcdef", 5, "abcd" + ellipsis, 5},
      {"abcdef", 1, ellipsis, 1},
      // A wide character that does not fit leaves its columns empty.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4, "\xE6\x97\xA5" + ellipsis, 3},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5, "\xE6\x97\xA5\xE6\x9C\xAC" + ellipsis, 5},
      // Marks stay with the character they are drawn on.
      {"ae\xCC\x81\xCC\xA3"
       "bc",
       3, "ae\xCC\x81\xCC\xA3" + ellipsis, 3},
      // An escape is whole or not there.
      {"a\x1B"
       "bcdef",
       4, "a" + ellipsis, 2},
      {"a\x1B"
       "bcdef",
       6, "a\\x1B" + ellipsis, 6},
      {"\xE2\x80\xAE"
       "abc",
       6, ellipsis, 1},
      // Two-byte and four-byte characters are never split.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9" + ellipsis, 2},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3, "\xF0\x9F\x98\x80" + ellipsis, 3},
  };
  for (const testcase& c : cases) {
    std::string out = "[";
    EXPECT_EQ(appendescaped(out, c.text, c.columns), c.width) << testing::PrintToString(c.text) << " in " << c.columns;
    EXPECT_EQ(out, "[" + c.shown) << testing::PrintToString(c.text) << " in " << c.columns;
  }
}

#ifdef KXOUTBOX_DECODES
TEST(DecodeWords, DecodesRunsOfWordsWholeAndKeepsWordsOfUnknownCharacterSets) {
  const std::pair<std::string, std::string> cases[] = {
      {"=?UTF-8?q?Grow=20a=20stra=C3=9Fe?=",
       "Grow a stra\xC3\x9F"
       "e"},
      {"=?utf-8?B?5pel5pys?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"=?ISO-8859-1?Q?J=FCrgen?= <j@x.org>", "J\xC3\xBCrgen <j@x.org>"},
      {"=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
      {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      // The blank between two encoded words belongs to neither.
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?= c", "ab c"},
      // Adjacent words in one character set are read as one text: base64
      // padded in each, a character split between two, any case of the
      // name; words in other sets each on their own.
      {"=?utf-8?B?YQ==?= =?utf-8?B?Yg==?=", "ab"},
      {"=?utf-8?B?YQ==?=\t=?UTF-8?b?Yg==?==?utf-8?Q?c?=", "abc"},
      {"=?utf-8?B?R3LD?= =?utf-8?B?vMOfZQ==?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"=?utf-8?Q?Gr=C3?= =?utf-8?Q?=BC_x?=", "Gr\xC3\xBC x"},
      {"=?EUC-JP?Q?=C6?= =?euc-jp?Q?=FC=CB=DC?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      // A stateful set: the second word's bytes mean 本 only after the first's escape.
      {"=?iso-2022-jp?B?GyRCRnw=?= =?iso-2022-jp?B?S1wbKEI=?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"=?iso-8859-1?Q?=E9?= =?utf-8?B?w6k=?= =?windows-1252?Q?=80?=", "\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {"=?utf-8?B?YQ==?= x =?utf-8?B?Yg==?=", "a x b"},
      // A character split between words in two sets is no character: the
      // bytes come back for the caller to read as Latin-1.
      {"=?utf-8?Q?a=C3?= =?iso-8859-1?Q?b?=",
       "a\xC3"
       "b"},
      // B text that is not base64 is no encoded word.
      {"=?utf-8?B?Y*Q==?= =?utf-8?B?Yg==?=", "=?utf-8?B?Y*Q==?= b"},
      {"=?UTF-8?Q?a=1B[2Jb=07c?=",
       "a\x1B[2Jb\x07"
       "c"},
      // Not encoded words.
      {"a=?b", "a=?b"},
      {"=?UTF-8?Q?no end", "=?UTF-8?Q?no end"},
      {"=?UTF-8?X?x?=", "=?UTF-8?X?x?="},
      // A character set no converter knows: the word as it stands, and the
      // others decoded.
      {"=?x-unknown?Q?ab=E9?= =?UTF-8?Q?ok?=", "=?x-unknown?Q?ab=E9?= ok"},
      {"=?UTF-8?Q?ok?= =?unknown-8bit?B?6Q==?=", "ok =?unknown-8bit?B?6Q==?="},
  };
  for (const auto& [field, text] : cases) {
    std::string out = "left over";
    EXPECT_TRUE(decodewords(field, &out)) << field;
    EXPECT_EQ(out, text) << field;
  }
  std::string out = "kept";
  EXPECT_FALSE(decodewords(std::string("=?UTF-8?Q?a?=\0", 14), &out));
  EXPECT_EQ(out, "kept");
}
#else
TEST(DecodeWords, DecodesNothingInABuildWithoutGMime) {
  std::string out = "kept";
  EXPECT_FALSE(decodewords("=?UTF-8?q?Grow=20a=20stra=C3=9Fe?=", &out));
  EXPECT_EQ(out, "kept");
}
#endif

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

}  // namespace kx
