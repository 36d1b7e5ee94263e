// The suite's own address reader, which builds without GMime: what it reads
// and refuses, and (where GMime is built) the same inputs read by both
// readers, hand-picked and generated.
#include "stdmsg/addrpiece.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifdef KXPOST_GMIME_ADDRESSES
#include "addrdiff.h"
#endif

namespace kx {

namespace {

TEST(OwnAddrPiece, ReadsMailboxesAsWritten) {
  struct {
    const char* piece;
    const char* addr;
  } const cases[] = {
      {"a@example.org", "a@example.org"},
      {"First.Last+tag@Mail.Example.ORG", "First.Last+tag@Mail.Example.ORG"},  // case kept
      {"Ann Other <ann@example.org>", "ann@example.org"},
      {"<ann@example.org>", "ann@example.org"},
      {"\"Other, Ann\" <ann@x.org>", "ann@x.org"},
      {"\"q\\\"uote\" <q@x>", "q@x"},
      {"John Q. Public <jqp@x>", "jqp@x"},
      {"=?UTF-8?Q?J=C3=B6rg?= <j@x>", "j@x"},
      {"J\xF6rg <j@x>", "j@x"},
      {"\"\" <e@x>", "e@x"},
      {"(ops (nested \\) still)) root", "root"},
      {"root (Cron Daemon)", "root"},
      {"a (c) @ (d) example.org", "a@example.org"},
      {"Ann < ann@x >  (work)", "ann@x"},
      {"\"john doe\"@example.org", "\"john doe\"@example.org"},
      {"\"a\\\\b\"@x", "\"a\\\\b\"@x"},
      {"Bob <\"b,c\"@x>", "\"b,c\"@x"},
      {"x@[192.0.2.1]", "x@[192.0.2.1]"},
      {"x@[IPv6:2001:db8::1]", "x@[IPv6:2001:db8::1]"},
      {"a@axn--b.example", "a@axn--b.example"},
      {"root", "root"},
      {"\"root\"", "\"root\""},
      {"Ann\t<ann@x>", "ann@x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownpiece(c.piece), std::vector<std::string>{c.addr}) << c.piece;
  }
}

TEST(OwnAddrPiece, RefusesWhatIsNoMailbox) {
  const char* const cases[] = {
      "",
      "Alice Liddell",  // a name without an address
      "<>",
      "<@relay.example:a@x>",  // a route
      "<@r1,@r2:a@x>",
      "a@x b@y",
      "<a@x> trailing",
      "a@x;",
      "a@x.",
      ".a@x",
      "a..b@x",
      "a . b@x",  // blanks inside a dot-atom
      "a@b .c",
      "a@",
      "@x",
      "a@[ 192.0.2.1 ]",
      "a@[1\\]2]",
      "a@[]",
      "a@[1.2",
      "\"open@x",
      "(open a@x",
      "a@x (open",
      "Ann <a@x",
      "Ann a@x>",
      ". <a@x>",
      "a@b <c@d>",  // an address is no name
      "a\xE9@x",
      "a@\xE9.example",
      "a@xn--bcher-kva.example",  // GMime reads it as UTF-8
      "a@mail.XN--p1ai",
      "\"a\xE9\"@x",
      "a@x\x01",
      "\"a\x7f\"@x",
      "(\x1b[2J) a@x",
      "\"a\\",
      "\"a\nb\"@x",
      "(a\nb) c@x",
  };
  for (const char* piece : cases) EXPECT_TRUE(ownpiece(piece).empty()) << piece;
  EXPECT_TRUE(ownpiece(std::string_view("a\0@x", 4)).empty());
}

// Deep nesting is counted, never recursed into, and long pieces are read
// in one pass.
TEST(OwnAddrPiece, ReadsDeepAndLongTextWithoutRecursion) {
  std::string deep = std::string(200000, '(') + std::string(200000, ')') + " a@x";
  EXPECT_EQ(ownpiece(deep), std::vector<std::string>{"a@x"});
  EXPECT_TRUE(ownpiece(std::string(200000, '(') + " a@x").empty());
  std::string phrase;
  for (int i = 0; i < 20000; ++i) phrase += "w. \"q\" ";
  EXPECT_EQ(ownpiece(phrase + "<a@x>"), std::vector<std::string>{"a@x"});
}

// The list's shared splitting and limits hold with the own reader too.
TEST(OwnAddrPiece, ListsKeepTheirSplittingAndLimits) {
  addresslist list = parseaddresseswith("\"Liddell, Alice\" <alice@x.org>, staff: b@x, Bob <c@x>;, d@x; e@y", ownpiece);
  ASSERT_TRUE(list.unreadable.empty());
  std::vector<std::string> addrs;
  for (const listedmailbox& box : list.mailboxes) addrs.push_back(box.addr);
  EXPECT_EQ(addrs, (std::vector<std::string>{"alice@x.org", "b@x", "c@x"}));
  ASSERT_EQ(list.unaccounted.size(), 1u);
  EXPECT_EQ(list.unaccounted[0], "d@x; e@y");
  EXPECT_EQ(list.mailboxes[2].rawname, "Bob");

  EXPECT_FALSE(parseaddresseswith("g: h: a@x;;", ownpiece).unreadable.empty());
  EXPECT_FALSE(parseaddresseswith(std::string(largestpiece, 'a') + "@x", ownpiece).unreadable.empty());
  std::string nested;
  while (nested.size() < 100 * 1024) nested += "g:";
  EXPECT_FALSE(parseaddresseswith(nested, ownpiece).unreadable.empty());
}

#ifdef KXPOST_GMIME_ADDRESSES

// Lists as mail programs write them: the own reader must read them exactly
// as the GMime path does, or it would refuse ordinary mail on Windows.
TEST(AddrDifferential, OrdinaryListsReadAlike) {
  const char* const cases[] = {
      "\"Liddell, Alice\" <alice@example.org>, bob@example.org, undisclosed-recipients:;",
      "root (Cron Daemon)",
      "a@x (Smith, J), b@x",
      "staff: a@x, Bob <b@x>;, c@x",
      "=?UTF-8?Q?J=C3=B6rg?= <j@x>",
      "J\xF6rg <j@x>",
      "\"a,b\"@x, c@x",
      "\"q\\\"uote, x\" <q@x>",
      "Ann < a@x >",
      "x@[1.2.3.4], y@z",
      "John Q. Public <jqp@example.com>, \"Dr: Who\" <who@example.com>",
      "team: \"Dr: Who\" <a@b>;",
      "x@[IPv6:2001:db8::1]",
      "\"john doe\"@example.org",
      "a (c) @ (d) example.org",
      "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
      "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
      "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
  };
  for (const char* text : cases) {
    addresslist own = parseaddresseswith(text, ownpiece);
    addresslist gmime = parseaddresseswith(text, gmimepiece);
    ASSERT_EQ(own.mailboxes.size(), gmime.mailboxes.size()) << text;
    for (std::size_t i = 0; i < own.mailboxes.size(); ++i) {
      EXPECT_EQ(own.mailboxes[i].addr, gmime.mailboxes[i].addr) << text;
      EXPECT_EQ(own.mailboxes[i].begin, gmime.mailboxes[i].begin) << text;
      EXPECT_EQ(own.mailboxes[i].end, gmime.mailboxes[i].end) << text;
    }
    EXPECT_EQ(own.unaccounted, gmime.unaccounted) << text;
    EXPECT_EQ(addrdifference(text), "");
  }
}

// Where GMime's reading is loose or its own (routes dropped, blanks in
// literals dropped, a trailing dot dropped, 8-bit turned into UTF-8), the
// own reader refuses or reads the same.
TEST(AddrDifferential, TrickyPiecesNeverReadDifferently) {
  const char* const cases[] = {
      "<@r:a@b>",       "<@r1,@r2:a@b>",
      "a@[ 1.2 ]",      "a@[1\\]2]",
      "a@b.",           "a..b@c",
      ".a@b",           "a . b@c",
      "a(c)@b",         "\"a\\b\"@c",
      "\"a(b\"@c",      "\"a b\"",
      "x <a>",          "a@b;",
      "a@b c",          "<a@b> x",
      "a@-b",           "\"\"@b",
      "\"\" <a@b>",     "a@\xE9.com",
      "\xE9 <a@b>",     "\xC3\x28 <a@b>",
      "\"\xE9\" <a@b>", "a@[]",
      "a@b (unclosed",  "(x) (y) <a@b> (z)",
      "\"a\tb\"@c",     "a\t@\tb",
      "<a@b>>",         "<<a@b>",
      "a <b <c@d>>",    "a@b@c",
      "\"a\"\"b\"@c",   "a.\"b\"@c",
      "\"a\".b@c",      "=?x?q?a?=@b",
      "a@b.c. <d@e>",   "((a)) <b@c>",
      "a@[1.2.3.4]x",   "a@xn--bcher-kva.example",
      "a@b.xn--p1ai",   "a@xn--zzzz.org",
      "a:b@c",          "<a:b@c>",
      "a\\@b",          "(\\() a@b",
      "\"\\\"\"@b",     "a@b (\\",
      "\"a\\",
  };
  for (const char* text : cases) EXPECT_EQ(addrdifference(text), "") << text;
}

// Generated lists: fragments of address syntax joined at random, from a
// fixed seed, so that a failure repeats.
TEST(AddrDifferential, GeneratedListsNeverReadDifferently) {
  const char* const fragments[] = {
      "a",
      "B",
      "0",
      ".",
      "@",
      "\"",
      "\\",
      "(",
      ")",
      "<",
      ">",
      "[",
      "]",
      " ",
      "\t",
      ",",
      ":",
      ";",
      "-",
      "+",
      "\xE9",
      "\xC3\xA9",
      "=?UTF-8?Q?x?=",
      "x.y",
      "\"q r\"",
      "(c)",
      "[1.2.3.4]",
      "@x.org",
      "<a@b>",
      "root",
      "\r\n",
      "'",
      "!",
      "=",
      "?",
      "xn--",
  };
  std::mt19937 random(20261213);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  int failures = 0;
  for (int n = 0; n < 30000 && failures < 10; ++n) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += fragments[pick(random)];
    std::string difference = addrdifference(text);
    if (!difference.empty()) ++failures;
    EXPECT_EQ(difference, "");
  }
}

#endif  // KXPOST_GMIME_ADDRESSES

}  // namespace

}  // namespace kx
