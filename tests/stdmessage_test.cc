// The header rules: from a standard header block and the options to what
// the outbox stores, or the refusal.
#include "stdmsg/stdmessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kx {

namespace {

// What takestdheader made of one header block.
struct taken {
  std::string from;  // "name|addr"
  // An unset optional means the field was left out of what is stored. It is kept apart from an
  // empty string, and the expected values write it as none.
  std::optional<std::string> toname;
  std::optional<std::string> toaddr;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::optional<std::string> subject;
  // The fields kept as they came, each ending in its newline. The cases show that X-Mailer,
  // Return-Path and Content-Length never appear here.
  std::string others;
  // The address list takestdheader writes through its pointer, compared in order.
  std::vector<std::string> recipients;
  // The defaulted comparison checks every member, so any one field that differs fails EXPECT_EQ.
  bool operator==(const taken&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup in this namespace, so a failed comparison
// prints each field by name instead of raw bytes.
void PrintTo(const taken& t, std::ostream* os) {
  // An unset optional prints as "-", so it cannot be mistaken for an empty string, which prints
  // quoted.
  auto opt = [](const std::optional<std::string>& v) { return v ? testing::PrintToString(*v) : std::string("-"); };
  *os << "from " << testing::PrintToString(t.from) << ", toname " << opt(t.toname) << ", toaddr " << opt(t.toaddr)
      << ", cc " << opt(t.cc) << ", bcc " << opt(t.bcc) << ", subject " << opt(t.subject) << ", others "
      << testing::PrintToString(t.others) << ", recipients " << testing::PrintToString(t.recipients);
}

// Builds the options most cases share; t sets fieldrecipients, which is the -t case.
stdoptions withrecipients(std::vector<std::string> recipients, bool t = false) {
  stdoptions o;
  o.fieldrecipients = t;
  o.recipients = std::move(recipients);
  o.senders = {{"", ""}, {"Config Name", "config@example.org"}};
  o.senderdomain = "host.example.org";
  return o;
}

// Runs takestdheader and flattens its result into taken even when it refuses. The status is
// returned unchanged, so callers can check both its kind and its line.
status take(const std::string& fields, const stdoptions& o, taken* out) {
  msginfo info;
  std::vector<std::string> recipients;
  status s = takestdheader(fields, o, info, &recipients);
  // An accepted header block must leave quotenames set; a refusal is exempt from this check.
  EXPECT_TRUE(!s.ok() || info.quotenames);
  *out = {info.fromname + "|" + info.fromaddr,
          info.toname,
          info.toaddr,
          info.cc,
          info.bcc,
          info.subject,
          info.otherfields,
          recipients};
  return s;
}

using opt = std::optional<std::string>;
// Shorthand for a field the rules must leave unset.
const opt none;

// One accepted header block with its options and what must be stored. what names the case in a
// failure's trace.
struct rulecase {
  const char* what;
  std::string fields;
  stdoptions options;
  taken expected;
};

TEST(Stdmessage, HeaderBlocksBecomeTheStoredValues) {
  const rulecase cases[] = {
      {"one named mailbox: the name-and-address form",
       "From: Alice Liddell <alice@x.test>\nTo: Bob Tamber <bob@x.test>\nSubject: Lunch?\n",
       withrecipients({"bob@x.test"}),
       {"Alice Liddell|alice@x.test", "Bob Tamber", "bob@x.test", none, none, "Lunch?", "", {"bob@x.test"}}},
      {"a quoted name with a comma loses its quotes in the name",
       "From: \"Liddell, Alice\" <alice@x.test>\nTo: \"Tamber, Bob\" <bob@x.test>\n",
       withrecipients({"bob@x.test"}),
       {"Liddell, Alice|alice@x.test", "Tamber, Bob", "bob@x.test", none, none, none, "", {"bob@x.test"}}},
      {"folded fields are unfolded; names match in any case",
       "FROM: Alice\n <alice@x.test>\nto: Bob\n\t<bob@x.test>\nsUbJeCt: a long\n subject\nCC: carol@x.test,\n "
       "dan@x.test\n",
       withrecipients({"bob@x.test", "carol@x.test", "dan@x.test"}),
       {"Alice|alice@x.test",
        "Bob",
        "bob@x.test",
        "carol@x.test, dan@x.test",
        none,
        "a long subject",
        "",
        {"bob@x.test", "carol@x.test", "dan@x.test"}}},
      {"several To fields are joined into one list",
       "To: a@x.test\nTo: Bob <b@x.test>\n",
       withrecipients({"a@x.test", "b@x.test"}),
       {"Config Name|config@example.org",
        none,
        "a@x.test, Bob <b@x.test>",
        none,
        none,
        none,
        "",
        {"a@x.test", "b@x.test"}}},
      {"no To field: the arguments are the To line",
       "Subject: s\n",
       withrecipients({"a@x.test", "b@x.test"}),
       {"Config Name|config@example.org", none, "a@x.test, b@x.test", none, none, "s", "", {"a@x.test", "b@x.test"}}},
      {"an argument the fields do not name goes to Bcc",
       "To: a@x.test\nBcc: b@x.test\n",
       withrecipients({"a@x.test", "b@x.test", "c@x.test"}),
       {"Config Name|config@example.org",
        none,
        "a@x.test",
        none,
        "b@x.test, c@x.test",
        none,
        "",
        {"a@x.test", "b@x.test", "c@x.test"}}},
      {"with -t the fields are the recipients, arguments added",
       "To: a@x.test\nCc: b@x.test\n",
       withrecipients({"c@x.test"}, true),
       {"Config Name|config@example.org",
        none,
        "a@x.test",
        "b@x.test",
        "c@x.test",
        none,
        "",
        {"a@x.test", "b@x.test", "c@x.test"}}},
      {"an empty group leaves the arguments to Bcc",
       "To: undisclosed-recipients:;\n",
       withrecipients({"a@x.test"}),
       {"Config Name|config@example.org", none, "undisclosed-recipients:;", none, "a@x.test", none, "", {"a@x.test"}}},
      {"addresses compare without regard to case",
       "To: Bob@X.test\n",
       withrecipients({"bob@x.test"}),
       {"Config Name|config@example.org", none, "Bob@X.test", none, none, none, "", {"Bob@X.test"}}},
      {"encoded words and 8-bit names stay as written",
       "From: =?UTF-8?Q?J=C3=B6rg?= <j@x.test>\nTo: J\xF6rg <j@y.test>\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= \xFC\n",
       withrecipients({"j@y.test"}),
       {"=?UTF-8?Q?J=C3=B6rg?=|j@x.test",
        "J\xF6rg",
        "j@y.test",
        none,
        none,
        "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= \xFC",
        "",
        {"j@y.test"}}},
      {"a comment is no display name",
       "From: root (Cron Daemon)\nTo: a@x.test (Ann)\n",
       withrecipients({"a@x.test"}),
       {"|root@host.example.org", none, "a@x.test (Ann)", none, none, none, "", {"a@x.test"}}},
      {"other fields are kept as they came, three are dropped",
       "Date: Sat, 12 Dec 2026\nTo: a@x.test\nMessage-ID:\n <1@x.test>\nX-Mailer: mutt\nReturn-Path: "
       "<r@x.test>\nContent-Length: 9\n"
       "MIME-Version: 1.0\nx-mailer: again\n",
       withrecipients({"a@x.test"}),
       {"Config Name|config@example.org",
        none,
        "a@x.test",
        none,
        none,
        none,
        "Date: Sat, 12 Dec 2026\nMessage-ID:\n <1@x.test>\nMIME-Version: 1.0\n",
        {"a@x.test"}}},
      {"the first From field and its first mailbox",
       "From: A <a@x.test>, B <b@x.test>\nFrom: C <c@x.test>\n",
       withrecipients({"z@x.test"}),
       {"A|a@x.test", none, "z@x.test", none, none, none, "", {"z@x.test"}}},
      {"the last Subject",
       "Subject: one\nSubject: two\n",
       withrecipients({"z@x.test"}),
       {"Config Name|config@example.org", none, "z@x.test", none, none, "two", "", {"z@x.test"}}},
      {"a list arriving as one mailbox with its group",
       "To: Bob <b@x.test>, team:;\n",
       withrecipients({"b@x.test"}),
       {"Config Name|config@example.org", none, "Bob <b@x.test>, team:;", none, none, none, "", {"b@x.test"}}},
      {"an empty To field is no To field",
       "To:\nCc: c@x.test\n",
       withrecipients({"c@x.test", "d@x.test"}),
       {"Config Name|config@example.org", none, "d@x.test", "c@x.test", none, none, "", {"d@x.test", "c@x.test"}}},
  };
  // SCOPED_TRACE puts the case's name on any failure inside this iteration.
  for (const rulecase& c : cases) {
    SCOPED_TRACE(c.what);
    taken got;
    status s = take(c.fields, c.options, &got);
    // A refusal stops the test at once and prints its line; the remaining cases are not run.
    ASSERT_TRUE(s.ok()) << s.line();
    EXPECT_EQ(got, c.expected);
  }
}

// A configured name goes with the configured address only; -F goes with any.
TEST(Stdmessage, TheSenderTakesWhatTheFromFieldLacksFromTheFallbacksInOrder) {
  struct sendercase {
    std::string fields;
    std::vector<mailbox> senders;
    // Three states for -F: nullopt means no -F, "" means -F '' (no name), and anything else is the
    // name to use.
    std::optional<std::string> sendername;  // -F
    std::string sender;
  };
  // given starts with an address that has no name. configured starts with the named configured
  // mailbox. Both end with the unqualified login.
  const std::vector<mailbox> given = {{"", "given@x.test"}, {"Configured", "configured@x.test"}, {"Login", "login"}};
  const std::vector<mailbox> configured = {{"Configured", "configured@x.test"}, {"Login", "login"}};
  const sendercase cases[] = {
      {"From: Alice <alice@x.test>\n", given, "Given", "Alice|alice@x.test"},
      {"From: alice@x.test\n", given, std::nullopt, "|alice@x.test"},
      {"From: alice@x.test\n", given, "Given", "Given|alice@x.test"},
      {"From: Configured@X.test\n", given, std::nullopt, "Configured|Configured@X.test"},
      {"From: configured@x.test\n", given, "", "|configured@x.test"},  // -F '': no name
      {"From: \"\" <alice@x.test>\n", given, std::nullopt, "|alice@x.test"},
      {"Subject: no From\n", given, std::nullopt, "|given@x.test"},
      {"Subject: no From\n", configured, std::nullopt, "Configured|configured@x.test"},
      {"From: \"\"\n", configured, std::nullopt, "Configured|configured@x.test"},
      {"From:\n", configured, "Given", "Given|configured@x.test"},
      {"From: Alice Liddell\n", configured, std::nullopt, "Configured|configured@x.test"},  // no address in it
      {"Subject: no From\n", {{"", ""}, {"Login", "login"}}, std::nullopt, "Login|login@host.example.org"},
      {"From: login\n", {{"Login", "login"}}, std::nullopt, "Login|login@host.example.org"},
  };
  for (const sendercase& c : cases) {
    SCOPED_TRACE(c.fields);
    // Each case starts from the shared options and overrides only the senders and -F.
    stdoptions o = withrecipients({"z@x.test"});
    o.senders = c.senders;
    o.sendername = c.sendername;
    taken got;
    ASSERT_TRUE(take(c.fields, o, &got).ok());
    EXPECT_EQ(got.from, c.sender);
  }
  stdoptions o = withrecipients({"z@x.test"});
  // Both senders empty and no From field in the block: nothing gives an address.
  o.senders = {{"", ""}, {"", ""}};
  taken got;
  status s = take("To: z@x.test\n", o, &got);
  EXPECT_EQ(s.what(), status::kind::refused);
  EXPECT_EQ(s.line(), "no sender address: the message has no From field and none is configured; nothing was filed");

  // cron's From: root, where nothing gives a domain.
  o.senderdomain.clear();
  // senderdomain was cleared above and the senders are still empty, so the bare "root" has nowhere
  // to get a domain.
  s = take("From: root (Cron Daemon)\nTo: z@x.test\n", o, &got);
  EXPECT_EQ(s.what(), status::kind::refused);
  EXPECT_EQ(s.line(),
            "the sender address root has no domain, and neither domain in the configuration, /etc/mailname nor the "
            "host name gives one; nothing was filed");
}

TEST(Stdmessage, UnqualifiedAddressesBecomeTheAdminAddressOrGetTheDomain) {
  // One header block with three bare names (root twice and ops) plus one qualified address, read
  // under two configurations below.
  const std::string fields = "From: root (Cron Daemon)\nTo: root\nCc: Charlie Root <root>, ops (on call), a@x.test\n";
  // backup is named by no field, so it goes to Bcc; ops and root are named in the fields.
  stdoptions admin = withrecipients({"root", "ops", "a@x.test", "backup"});
  // With adminaddr set, every unqualified recipient becomes the admin address.
  admin.adminaddr = "admin@example.org";
  taken got;
  ASSERT_TRUE(take(fields, admin, &got).ok());
  EXPECT_EQ(got.toaddr, "admin@example.org");
  // The second admin address in Cc is the run's own writing: left out.
  EXPECT_EQ(got.cc, "Charlie Root <admin@example.org>, a@x.test");
  // backup is bare too, so the Bcc holds the admin address as well.
  EXPECT_EQ(got.bcc, "admin@example.org");
  // The sender is not turned into the admin address; it takes the sender's domain instead.
  EXPECT_EQ(got.from, "|root@host.example.org");  // no domain: the sender's domain
  // Four arguments give two recipients, because root, ops and backup all became the same admin
  // address.
  EXPECT_EQ(got.recipients, (std::vector<std::string>{"admin@example.org", "a@x.test"}));

  stdoptions domain = withrecipients({"root", "ops", "a@x.test", "backup"});
  // Only domain is set, so each bare name keeps its local part and gets the domain appended.
  domain.domain = "host.example.org";
  ASSERT_TRUE(take(fields, domain, &got).ok());
  EXPECT_EQ(got.toaddr, "root@host.example.org");
  EXPECT_EQ(got.cc, "Charlie Root <root@host.example.org>, ops@host.example.org (on call), a@x.test");
  EXPECT_EQ(got.bcc, "backup@host.example.org");
  EXPECT_EQ(got.from, "|root@host.example.org");

  // A named mailbox with a bare address keeps its name in toname while its address is qualified.
  ASSERT_TRUE(take("To: Charlie Root <root>\n", domain, &got).ok());
  EXPECT_EQ(got.toname, "Charlie Root");
  EXPECT_EQ(got.toaddr, "root@host.example.org");
}

// line is the exact refusal text the run must give.
struct refusalcase {
  const char* what;
  std::string fields;
  stdoptions options;
  std::string line;
};

TEST(Stdmessage, MessagesThatCannotBeFiledAsTheyAreAreRefused) {
  // With -t and domain "x", bare names can be qualified, so the only fault left in its case is the
  // missing comma.
  stdoptions unplaced = withrecipients({"root", "b@x.test"}, true);
  unplaced.domain = "x";
  // The NUL case passes an explicit length to std::string, so the bytes after the NUL are kept; a
  // plain const char* constructor would stop at it.
  const refusalcase cases[] = {
      {"a To address that is no recipient", "To: a@x.test, b@x.test\n", withrecipients({"a@x.test"}),
       "b@x.test in the To field is not among the recipients given, and the outbox cannot leave it out; nothing was "
       "filed"},
      {"a Bcc address that is no recipient", "Bcc: Eve <eve@x.test>\n", withrecipients({"a@x.test"}),
       "eve@x.test in the Bcc field is not among the recipients given, and the outbox cannot leave it out; nothing was "
       "filed"},
      {"no recipient at all", "Subject: s\nTo: undisclosed-recipients:;\n", withrecipients({}, true),
       "no recipient: no address in To, Cc or Bcc, and none given; nothing was filed"},
      {"an unqualified recipient with nothing to become", "To: root\n", withrecipients({"root"}),
       "unqualified recipient root in the To field: set adminaddr or domain in the configuration so that the mail "
       "client can send to it; nothing was filed"},
      {"two addresses without a comma", "To: b@x.test root\n", unplaced,
       "the To field holds \"b@x.test root\", which is not an address; nothing was filed"},
      {"a NUL byte in an address field", std::string("To: a@x.test\0, b@x.test\n", 14),
       withrecipients({"a@x.test", "b@x.test"}), "the To field holds a NUL byte; nothing was filed"},
  };
  for (const refusalcase& c : cases) {
    SCOPED_TRACE(c.what);
    taken got;
    status s = take(c.fields, c.options, &got);
    // Every case must be refused, not just fail, and with exactly its line.
    EXPECT_EQ(s.what(), status::kind::refused);
    EXPECT_EQ(s.line(), c.line);
  }
}

TEST(Stdmessage, ArgumentsAndSettingsAreReadAsAddressLists) {
  std::vector<std::string> addrs;
  // One argument may hold a whole list. Display names are dropped, and a bare name such as root
  // stays unqualified here.
  ASSERT_TRUE(parsearguments({"a@x.test", "Bob <b@x.test>, c@x.test", "root"}, &addrs).ok());
  EXPECT_EQ(addrs, (std::vector<std::string>{"a@x.test", "b@x.test", "c@x.test", "root"}));
  // An argument with only a name and no address fails, and the message quotes the argument.
  status s = parsearguments({"a@x.test", "Alice Liddell"}, &addrs);
  EXPECT_EQ(s.line(), "the argument \"Alice Liddell\" holds no address");

  mailbox box;
  // parsemailbox takes the quotes off a quoted name and keeps the comma inside it.
  ASSERT_TRUE(parsemailbox("\"Liddell, Alice\" <alice@x.test>", &box).ok());
  EXPECT_EQ(box.name, "Liddell, Alice");
  EXPECT_EQ(box.addr, "alice@x.test");
  ASSERT_TRUE(parsemailbox("alice@x.test", &box).ok());
  // A bare address gives an empty name.
  EXPECT_EQ(box.name, "");
  // Empty angle brackets hold no address and are refused.
  EXPECT_FALSE(parsemailbox("<>", &box).ok());
}

}  // namespace

}  // namespace kx
