// Address lists: the mailboxes GMime finds, and where each stands in the
// list's own bytes.
#include "stdmsg/addrlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {

namespace {

// A mailbox as the tests write it: its address, and its name and address
// as written.
struct seen {
  // The address as the list reports it; rawname and rawaddr below are the name and address exactly
  // as they stand in the text, quotes kept, and empty when the mailbox has no name.
  std::string addr;
  std::string rawname;
  std::string rawaddr;
  // Defaulted equality compares all three fields, which EXPECT_EQ on vectors of seen relies on.
  bool operator==(const seen&) const = default;
};

// GoogleTest finds this overload by argument lookup and prints a failing seen as {addr | rawname |
// rawaddr} instead of raw bytes.
void PrintTo(const seen& s, std::ostream* os) {
  *os << "{" << s.addr << " | " << s.rawname << " | " << s.rawaddr << "}";
}

// Copies each mailbox's raw views into strings, so the expected cases compare by content rather
// than by where the bytes live.
std::vector<seen> seenin(const addresslist& list) {
  std::vector<seen> out;
  for (const listedmailbox& box : list.mailboxes)
    out.push_back({box.addr, std::string(box.rawname), std::string(box.rawaddr)});
  return out;
}

struct listcase {
  const char* what;
  std::string text;
  std::vector<seen> mailboxes;
};

// Each case also expects placed: every list here splits into one mailbox per comma-separated
// piece. An empty group and a name with no address yield no mailbox, and a comment is neither name
// nor address.
TEST(Addrlist, FindsEachMailboxAndItsOwnBytes) {
  const listcase cases[] = {
      {"a quoted name with a comma, a bare address, an empty group",
       "\"Liddell, Alice\" <alice@example.org>, bob@example.org, undisclosed-recipients:;",
       {{"alice@example.org", "\"Liddell, Alice\"", "alice@example.org"}, {"bob@example.org", "", "bob@example.org"}}},
      {"a comment is no name", "root (Cron Daemon)", {{"root", "", "root"}}},
      {"a comma inside a comment", "a@x (Smith, J), b@x", {{"a@x", "", "a@x"}, {"b@x", "", "b@x"}}},
      {"group members", "staff: a@x, Bob <b@x>;, c@x", {{"a@x", "", "a@x"}, {"b@x", "Bob", "b@x"}, {"c@x", "", "c@x"}}},
      {"an encoded word stays encoded", "=?UTF-8?Q?J=C3=B6rg?= <j@x>", {{"j@x", "=?UTF-8?Q?J=C3=B6rg?=", "j@x"}}},
      {"8-bit bytes stay as they are", "J\xF6rg <j@x>", {{"j@x", "J\xF6rg", "j@x"}}},
      {"a quoted local part with a comma", "\"a,b\"@x, c@x", {{"\"a,b\"@x", "", "\"a,b\"@x"}, {"c@x", "", "c@x"}}},
      {"an escaped quote in a name", "\"q\\\"uote, x\" <q@x>", {{"q@x", "\"q\\\"uote, x\"", "q@x"}}},
      {"angle brackets only", "<a@x>", {{"a@x", "", "a@x"}}},
      {"blanks inside the brackets", "Ann < a@x >", {{"a@x", "Ann", "a@x"}}},
      {"no closing bracket", "Bob <b@x", {{"b@x", "Bob", "b@x"}}},
      {"a comment before a bare address", "(ops) root", {{"root", "", "root"}}},
      {"a domain literal", "x@[1.2.3.4], y@z", {{"x@[1.2.3.4]", "", "x@[1.2.3.4]"}, {"y@z", "", "y@z"}}},
      {"empty", "", {}},
      {"a name without an address", "Alice Liddell", {}},
  };
  for (const listcase& c : cases) {
    SCOPED_TRACE(c.what);
    addresslist list = parseaddresses(c.text);
    EXPECT_TRUE(list.placed);
    EXPECT_EQ(seenin(list), c.mailboxes);
  }
}

TEST(Addrlist, MailboxesKnowTheirPlaceInTheText) {
  // Blanks around pieces, the group's "staff:" and its ";" fall outside every piece, while the
  // comment "(C)" stays inside the member's piece.
  const std::string text = " Bob <b@x> ,  staff: c@x (C) ;, d@x ";
  addresslist list = parseaddresses(text);
  ASSERT_TRUE(list.placed);
  ASSERT_EQ(list.mailboxes.size(), 3u);
  std::vector<std::string> pieces;
  for (const listedmailbox& box : list.mailboxes) pieces.push_back(text.substr(box.begin, box.end - box.begin));
  EXPECT_EQ(pieces, (std::vector<std::string>{"Bob <b@x>", "c@x (C)", "d@x"}));
  // rawaddr is a view into text itself: its data pointer is where "c@x" first occurs, offset 21
  // here.
  EXPECT_EQ(list.mailboxes[1].rawaddr.data(), text.data() + text.find("c@x"));
}

// Where the list does not split into one mailbox per piece, only the
// addresses are known, and none is lost.
TEST(Addrlist, AListWithoutCommasGivesAddressesButNoPlaces) {
  // With no comma between "a@x" and "b@y", one piece holds two mailboxes, so placed is false, yet
  // all three addresses come out in order.
  addresslist list = parseaddresses("a@x b@y, c@z");
  EXPECT_FALSE(list.placed);
  std::vector<std::string> addrs;
  for (const listedmailbox& box : list.mailboxes) addrs.push_back(box.addr);
  EXPECT_EQ(addrs, (std::vector<std::string>{"a@x", "b@y", "c@z"}));
}

TEST(Addrlist, UnquotedNamesAreTheNamesOwnBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"Liddell, Alice\"", "Liddell, Alice"},
      {"\"q\\\"uote\"", "q\"uote"},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"Alice\" Liddell", "Alice Liddell"},
      {"Alice (the \\) one)", "Alice (the \\) one)"},
      {"=?UTF-8?Q?J=C3=B6rg?=", "=?UTF-8?Q?J=C3=B6rg?="},
      {"\"\"", ""},
  };
  // unquotedname drops the quotes and backslash escapes of quoted strings only; a comment, even
  // one with an escaped parenthesis, and an encoded word keep their bytes.
  for (const auto& [phrase, name] : cases) EXPECT_EQ(unquotedname(phrase), name) << phrase;
}

// A domain a mail server accepts holds a dot: "root@vm" is a host's local
// user, qualified anew from its local part.
TEST(Addrlist, QualifiedAddressesHaveADomainWithADot) {
  const struct {
    const char* addr;
    bool qualified;
    const char* local;
  } cases[] = {
      {"a@x.org", true, "a"},
      {"\"a b\"@x.org", true, "\"a b\""},
      {"a@[192.0.2.1]", true, "a"},
      {"a@[IPv6:2001:db8::1]", true, "a"},
      {"root", false, "root"},
      {"root@vm", false, "root"},
      {"\"a.b\"@vm", false, "\"a.b\""},
      {"root @ vm", false, "root"},
      {"\"a@b.c\"", false, "\"a@b.c\""},
      {"a@", false, "a"},
  };
  // Only a domain holding a dot or a bracketed literal counts as qualified; localpart keeps
  // quotes, drops blanks before "@", and ignores an "@" inside quotes.
  for (const auto& c : cases) {
    EXPECT_EQ(qualified(c.addr), c.qualified) << c.addr;
    EXPECT_EQ(localpart(c.addr), c.local) << c.addr;
  }
  // The comparison ignores letter case across the whole address, local part included, and matches
  // domains whole, never by prefix.
  EXPECT_TRUE(sameaddress("Bob@Example.ORG", "bob@example.org"));
  EXPECT_FALSE(sameaddress("bob@x", "bob@y"));
  EXPECT_FALSE(sameaddress("bob@x", "bob@xx"));
}

}  // namespace

// GMime's parser recurses once per group inside a group: 100 KB of "g:"
// overflowed the stack. Such text is refused before GMime sees it, and the
// colons that are no group's stay readable.
TEST(Addrlist, GroupsInsideGroupsAndOverlongMailboxesAreNotRead) {
  // These are the exact unreadable messages the list reports; the cases compare them verbatim, so
  // rewording them there breaks this test.
  const std::string nested =
      "holds a group inside a group (a second \":\" before the group's \";\"), which no address list has";
  const std::string overlong = "holds a mailbox of more than 4096 bytes";
  std::string deep;
  while (deep.size() < 100 * 1024) deep += "g:";
  // 4096 - 6 leaves room for the opening parenthesis and the five bytes of ") a@x"; the case that
  // prefixes one more "(" reaches 4,097 bytes, one over the limit.
  const std::string comment = "(" + std::string(4096 - 6, 'c') + ") a@x";  // 4,096 bytes in all
  // Colons in quoted names, comments, domain literals and source routes open no group, so those
  // lists stay readable; a group never closed still gives its members.
  const struct {
    const char* what;
    std::string text;
    std::string unreadable;
    std::vector<std::string> addrs;
  } cases[] = {
      {"100 KB of g:", deep, nested, {}},
      {"a short nest", "g:g:a@x;;", nested, {}},
      {"a nest after a member", "team: a@x, inner: b@x;;", nested, {}},
      {"a nest at the end of a list", "a@x, team: b@x, g:", nested, {}},
      {"a colon in a quoted name", "team: \"Dr: Who\" <a@b>;", "", {"a@b"}},
      {"an IPv6 domain literal in a group", "team: x@[IPv6:2001:db8::1];", "", {"x@[IPv6:2001:db8::1]"}},
      {"a colon in a comment", "team: a@x (re: lunch);", "", {"a@x"}},
      {"a source route in angle brackets", "team: Ann <@relay.example:a@x>;", "", {"a@x"}},
      {"groups one after the other", "a: b@x;, c: d@y;, e: f@z;", "", {"b@x", "d@y", "f@z"}},
      {"a group left open", "team: a@x, b@y", "", {"a@x", "b@y"}},
      {"a mailbox of 4,096 bytes", comment, "", {"a@x"}},
      {"a mailbox of 4,097 bytes", "(" + comment, overlong, {}},
      {"an overlong member of a group", "team: b@y, " + std::string(5000, 'a') + "@x;", overlong, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    addresslist list = parseaddresses(c.text);
    EXPECT_EQ(list.unreadable, c.unreadable);
    std::vector<std::string> addrs;
    for (const listedmailbox& box : list.mailboxes) addrs.push_back(box.addr);
    EXPECT_EQ(addrs, c.addrs);
    // A refused list carries no unaccounted pieces alongside its reason.
    EXPECT_TRUE(c.unreadable.empty() || list.unaccounted.empty());
  }
}

}  // namespace kx
