/*
 * Drives an smtpsession through a recorder owner that logs every request it gets as one string,
 * then compares the replies, the logged actions and the closed state with literal expectations.
 * The run and checkcases helpers feed the same input whole and then byte by byte, and offer again
 * whatever feed leaves unconsumed, so each expectation also checks that the result does not depend
 * on how the input is split. The order of calls is always greet, then feed, then takereplies. The
 * recorder's end calls finish back into the session unless answerlater is set, which lets tests
 * hold the session while it awaits the owner. opensession prepares sessions part way through a
 * transaction for the stop and timeout tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "smtpd/session.h"

namespace kx {

namespace {

using namespace std::string_literals;

// Appears in the 220 greeting, the first EHLO line and every 421 reply, so the expected strings
// spell it out literally.
constexpr const char* host = "mx.test";
// The text that recorder::end passes to finish, with the CR LF the session adds when it frames a
// reply.
const std::string queued = "250 2.0.0 Ok: queued as SZ000001\r\n";

// Joins the items with commas and no trailing separator: {"a","b"} gives "a,b", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& list) {
  std::string all;
  for (const auto& item : list) all += (all.empty() ? "" : ",") + item;
  return all;
}

// An owner that writes down what it is asked to do, one action a string:
// "begin FROM>TO,TO", "content BYTES" (pieces in a row joined), "end",
// "abandon WHY". Refuses the recipients named in refused, completes
// "Postmaster", and answers each end at once with the queued reply, unless
// told to keep the engine waiting.
class recorder : public smtpowner {
 public:
  // Each entry records one call. Consecutive content calls are merged into a single entry, so the
  // log is the same whatever the sizes of the pieces the session hands over.
  std::vector<std::string> actions;
  // Recipients that recipient() refuses with 550. Tests that need the refusal use "nobody@x".
  std::set<std::string> refused = {"nobody@x"};
  // When set, begin returns this reply, so DATA is refused and no "begin" action is logged.
  std::optional<smtpreply> beginrefusal;
  // When true, end does not call finish, which leaves the session awaiting the owner's outcome
  // until the test calls finish itself.
  bool answerlater = false;
  // end dereferences this pointer whenever answerlater is false, so it must be set before any
  // message can reach its dot.
  smtpsession* session = nullptr;
  // The largest single content call seen, which the streaming test bounds by the size of its
  // reads.
  std::size_t largestpiece = 0;

  // The address is passed by reference so the owner can rewrite it. The checks run in order:
  // refused list gives 550, "later@x" gives 450, and an exact "Postmaster" or "POSTMASTER" is
  // replaced. nullopt accepts the address.
  std::optional<smtpreply> recipient(std::string& address, const envelope&) override {
    if (refused.count(address) != 0) return smtpreply{550, "5.1.3 <" + address + ">: not a recipient"};
    if (address == "later@x") return smtpreply{450, "4.2.0 <later@x>: try again later"};
    if (address == "Postmaster" || address == "POSTMASTER") address = "postmaster@example.org";
    return std::nullopt;
  }
  std::optional<smtpreply> begin(const envelope& e) override {
    if (beginrefusal) return beginrefusal;
    actions.push_back("begin " + e.sender + ">" + joined(e.recipients));
    return std::nullopt;
  }
  // Starts a new "content " entry only when the last entry is not one already. This is how "x\r\n"
  // fed one byte at a time still logs as "content x\r\n".
  void content(std::string_view bytes) override {
    largestpiece = std::max(largestpiece, bytes.size());
    if (actions.empty() || !actions.back().starts_with("content ")) actions.emplace_back("content ");
    actions.back() += bytes;
  }
  // With answerlater false, finish is called from inside the session's own processing of the dot.
  // The 250 is therefore ready within the same feed call that carried the dot.
  void end() override {
    actions.emplace_back("end");
    if (!answerlater) session->finish({250, "2.0.0 Ok: queued as SZ000001"});
  }
  void abandon(std::string_view why) override { actions.push_back("abandon " + std::string(why)); }
};

// A session greeted and fed input: what it replied after the greeting, what
// it asked of its owner, whether it closed.
struct outcome {
  // Every reply after the greeting, concatenated in the order it was taken.
  std::string replies;
  std::string actions;
  bool closed = false;
};

// Feeds input in pieces of at most `piece` bytes (0: at once), feeding
// again what the engine left, as the I/O layer does.
outcome run(std::string_view input, std::size_t piece = 0, smtpsession::limits limits = {}) {
  // The owner is declared before the session that holds a reference to it, so it outlives the
  // session.
  recorder owner;
  smtpsession session(owner, host, limits);
  owner.session = &session;
  session.greet();
  // The greeting is taken and checked here, so outcome.replies starts with the first reply to
  // client input.
  EXPECT_EQ(session.takereplies(), "220 mx.test ESMTP\r\n");
  outcome out;
  // Each round offers at most `piece` bytes from the front of what is left. feed returns how many
  // it used, which may be fewer than offered. The unused bytes stay at the front and are offered
  // again in the next round.
  while (!input.empty()) {
    std::size_t take = piece == 0 ? input.size() : std::min(piece, input.size());
    std::size_t used = session.feed(input.data(), take);
    // Zero bytes used with no reply pending means another round cannot change anything, so the
    // loop stops instead of spinning.
    EXPECT_TRUE(used > 0 || session.hasreplies()) << "no progress";
    if (used == 0 && !session.hasreplies()) break;
    input.remove_prefix(used);
    out.replies += session.takereplies();
  }
  out.actions = joined(owner.actions);
  out.closed = session.closed();
  return out;
}

// The defaults let cases with no owner actions and no close list only three fields.
struct rulecase {
  const char* what;
  std::string input;
  std::string replies;
  std::string actions = "";
  bool closed = false;
};

// The byte-by-byte run is compared with the whole run rather than with the case. A mismatch there
// points at splitting alone, while the first three checks point at the rules.
void checkcases(const std::vector<rulecase>& cases, smtpsession::limits limits = {}) {
  for (const auto& c : cases) {
    outcome whole = run(c.input, 0, limits);
    EXPECT_EQ(whole.replies, c.replies) << c.what;
    EXPECT_EQ(whole.actions, c.actions) << c.what;
    EXPECT_EQ(whole.closed, c.closed) << c.what;
    // The same, whatever the pieces the input arrives in.
    outcome bytewise = run(c.input, 1, limits);
    EXPECT_EQ(bytewise.replies, whole.replies) << c.what << " (byte by byte)";
    EXPECT_EQ(bytewise.actions, whole.actions) << c.what << " (byte by byte)";
    EXPECT_EQ(bytewise.closed, whole.closed) << c.what << " (byte by byte)";
  }
}

// The client greeting most cases start with; its reply is ehloreply.
const std::string ehlo = "EHLO client.test\r\n";
// Builds the multi-line EHLO reply. Every line uses "250-" except the last, which uses "250 ", and
// the SIZE value follows the session's maxsize limit.
std::string advertised(std::int64_t size) {
  return "250-mx.test\r\n250-PIPELINING\r\n250-SIZE " + std::to_string(size) +
         "\r\n250-8BITMIME\r\n250 ENHANCEDSTATUSCODES\r\n";
}
// 26214400 is the SIZE advertised with default limits, 25 × 1024 × 1024.
const std::string ehloreply = advertised(26214400);
const std::string from = "MAIL FROM:<a@b.test>\r\n";
const std::string to = "RCPT TO:<c@d.test>\r\n";
const std::string ok = "250 2.0.0 Ok\r\n";
const std::string fromok = "250 2.1.0 Ok\r\n";
const std::string took = "250 2.1.5 Ok\r\n";
// The 354 that opens content. Its text names the only ending that is accepted.
const std::string go = "354 End data with <CR><LF>.<CR><LF>\r\n";
const std::string unknown = "500 5.5.2 Error: command not recognized\r\n";
const std::string bye = "221 2.0.0 Bye\r\n";

// The line-length cases count octets without the CR LF. "NOOP " plus 4091 bytes is 4096 and
// passes, while 4092 bytes makes 4097 and gets 500. The NOOP after the long line is still
// answered, so the session recovers at the next line end. A bare LF also ends a command line.
TEST(SmtpSession, AnswersTheSessionCommands) {
  checkcases({
      {"EHLO: one reply, the host first, then the extensions", ehlo, ehloreply},
      {"commands in any case", "eHlO client.test\r\n", ehloreply},
      {"HELO: a plain 250", "HELO client.test\r\n", "250 mx.test\r\n"},
      {"EHLO without a name", "EHLO\r\n", "501 5.5.4 Syntax: EHLO hostname\r\n"},
      {"HELO with a control byte", "HELO a\tb\r\n", "501 5.5.4 Syntax: HELO hostname\r\n"},
      {"HELO with 8-bit bytes", "HELO h\xC3\xA9\r\n", "501 5.5.4 Syntax: HELO hostname\r\n"},
      {"NOOP and RSET before HELO", "NOOP\r\nRSET\r\nNOOP anything\r\n", ok + ok + ok},
      {"RSET takes no argument", "RSET x\r\n", "501 5.5.4 Syntax: RSET\r\n"},
      {"VRFY", "VRFY someone\r\n", "252 2.5.0 Cannot VRFY user; try RCPT to attempt delivery\r\n"},
      {"VRFY without an argument", "VRFY\r\n", "501 5.5.4 Syntax: VRFY address\r\n"},
      {"HELP", "HELP\r\n", "214 2.0.0 Commands: EHLO HELO MAIL RCPT DATA RSET NOOP QUIT VRFY HELP\r\n"},
      {"QUIT closes, and what follows is not run", "QUIT\r\nNOOP\r\n", bye, "", true},
      {"an unknown command", ehlo + "XYZZY\r\n", ehloreply + unknown},
      {"BDAT is unknown", ehlo + "BDAT 10 LAST\r\n", ehloreply + unknown},
      {"STARTTLS is unknown", ehlo + "STARTTLS\r\n", ehloreply + unknown},
      {"BDAT before HELO is SMTP still: 500, not closed", "BDAT 10\r\n", unknown},
      {"an empty line after HELO", ehlo + "\r\n", ehloreply + unknown},
      {"a bare LF ends a command", "EHLO client.test\nNOOP\n", ehloreply + ok},
      {"a lone CR inside a command line", "HELO a\rb\r\n", "501 5.5.4 Syntax: HELO hostname\r\n"},
      {"a command line of 4096 octets", "NOOP " + std::string(4091, 'x') + "\r\n", ok},
      {"a command line of 4097 octets", "NOOP " + std::string(4092, 'x') + "\r\nNOOP\r\n",
       "500 5.5.2 Error: line too long\r\n" + ok},
      {"a line of 100000 octets", ehlo + "MAIL FROM:<" + std::string(100000, 'a') + "@b>\r\n" + from,
       ehloreply + "500 5.5.2 Error: line too long\r\n" + fromok},
  });
}

// Before HELO, anything that is not an SMTP command closes the session without a reply, including
// an empty line and a TLS hello, which has no line break. After HELO an empty line only gets 500,
// but lines that look like web requests or headers still close it.
TEST(SmtpSession, ClosesOnAnythingButSmtpBeforeHelo) {
  checkcases({
      {"no SMTP command", "FOO bar\r\nEHLO x\r\n", "", "", true},
      {"an empty line", "\r\nEHLO x\r\n", "", "", true},
      {"GET", "GET / HTTP/1.1\r\n", "", "", true},
      {"POST", "POST /x HTTP/1.1\r\n", "", "", true},
      {"PUT", "PUT /x HTTP/1.1\r\n", "", "", true},
      {"HEAD", "HEAD / HTTP/1.0\r\n", "", "", true},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\n", "", "", true},
      {"CONNECT", "CONNECT a:25 HTTP/1.1\r\n", "", "", true},
      {"a TLS hello, which has no line break", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, "", "", true},
      {"an over-long line of no command", std::string(5000, 'z') + "\r\n", "", "", true},
      {"a web request after HELO", ehlo + "GET / HTTP/1.1\r\n", ehloreply, "", true},
      {"a Host: line after HELO", ehlo + "Host: mx.test:2525\r\n", ehloreply, "", true},
  });
}

TEST(SmtpSession, AWebPagePostingSmtpCommandsFilesNothing) {
  // A browser POST whose body holds a whole SMTP transaction. Its first line already closes the
  // session, so none of the commands in the body run.
  const std::string post =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:2525\r\nContent-Type: text/plain\r\nContent-Length: 120\r\n\r\n"
      "HELO x\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nDATA\r\nSubject: hi\r\n\r\nhi\r\n.\r\nQUIT\r\n";
  // Pieces of 1 and 7 show the close does not depend on where the reads break.
  for (std::size_t piece : {0, 1, 7}) {
    outcome out = run(post, piece);
    EXPECT_EQ(out.replies, "") << piece;
    EXPECT_EQ(out.actions, "") << piece;
    EXPECT_TRUE(out.closed) << piece;
  }
  // Closed as soon as the line can be no SMTP command, without waiting for
  // its end.
  recorder owner;
  smtpsession session(owner, host);
  session.greet();
  // "HE" could still begin HELO or HELP. "HEA" can begin neither, so the session closes the moment
  // that byte arrives.
  session.feed("HE", 2);
  EXPECT_FALSE(session.closed());  // may be HELO or HELP
  session.feed("A", 1);
  EXPECT_TRUE(session.closed());
}

TEST(SmtpSession, TakesSendersAndRecipientsInOrder) {
  const std::string mailbad = "501 5.5.4 Syntax: MAIL FROM:<address>\r\n";
  const std::string rcptbad = "501 5.5.4 Syntax: RCPT TO:<address>\r\n";
  const std::string unsupported = "555 5.5.4 Unsupported option: ";
  const std::string nonascii = "553 5.6.7 Error: non-ASCII address without SMTPUTF8\r\n";
  const std::string toobig = "552 5.3.4 Message size exceeds fixed limit\r\n";
  const std::string data = "DATA\r\nx\r\n.\r\n";
  // SIZE=26214400 equals the limit and is accepted, while 26214401 gets 552. The 20-digit value is
  // larger than any 64-bit number, and it also gets 552 rather than a syntax error. An option the
  // session does not offer is refused before a non-ASCII address is checked. A recipient the owner
  // refuses does not end the transaction: the next RCPT and DATA still go through.
  checkcases({
      {"MAIL before HELO", from, "503 5.5.1 Error: send HELO/EHLO first\r\n"},
      {"RCPT before MAIL", ehlo + to, ehloreply + "503 5.5.1 Error: need MAIL command\r\n"},
      {"DATA before MAIL", ehlo + "DATA\r\n", ehloreply + "503 5.5.1 Error: need MAIL command\r\n"},
      {"DATA before RCPT", ehlo + from + "DATA\r\n", ehloreply + fromok + "503 5.5.1 Error: need RCPT command\r\n"},
      {"MAIL inside a transaction", ehlo + from + from,
       ehloreply + fromok + "503 5.5.1 Error: nested MAIL command\r\n"},
      {"RSET ends the transaction", ehlo + from + "RSET\r\n" + from, ehloreply + fromok + ok + fromok},
      {"EHLO ends the transaction", ehlo + from + ehlo + from, ehloreply + fromok + ehloreply + fromok},
      {"the null sender", ehlo + "MAIL FROM:<>\r\n" + to + data, ehloreply + fromok + took + go + queued,
       "begin >c@d.test,content x\r\n,end"},
      {"a blank after the colon", ehlo + "MAIL FROM: <a@b.test>\r\n", ehloreply + fromok},
      {"keywords in any case", ehlo + "mail from:<a@b.test>\r\nrcpt to:<c@d.test>\r\n", ehloreply + fromok + took},
      {"a quoted local part", ehlo + "MAIL FROM:<\"a b\"@c.test>\r\n" + to + data,
       ehloreply + fromok + took + go + queued, "begin \"a b\"@c.test>c@d.test,content x\r\n,end"},
      {"a source route, ignored", ehlo + "MAIL FROM:<@r1.test,@r2.test:a@b.test>\r\n" + to + data,
       ehloreply + fromok + took + go + queued, "begin a@b.test>c@d.test,content x\r\n,end"},
      {"an address literal", ehlo + "MAIL FROM:<a@[192.0.2.1]>\r\n", ehloreply + fromok},
      {"no brackets", ehlo + "MAIL FROM:a@b.test\r\n", ehloreply + mailbad},
      {"no closing bracket", ehlo + "MAIL FROM:<a@b.test\r\n", ehloreply + mailbad},
      {"FROM missing", ehlo + "MAIL <a@b.test>\r\n", ehloreply + mailbad},
      {"a comma, which would make two addresses of one", ehlo + "MAIL FROM:<a,b@c.test>\r\n", ehloreply + mailbad},
      {"a blank in the address", ehlo + "MAIL FROM:<a b@c.test>\r\n", ehloreply + mailbad},
      {"nothing after @", ehlo + "MAIL FROM:<a@>\r\n", ehloreply + mailbad},
      {"text glued after >", ehlo + "MAIL FROM:<a@b.test>x\r\n", ehloreply + mailbad},
      {"a NUL in the address", ehlo + "MAIL FROM:<a\0b@c.test>\r\n"s, ehloreply + mailbad},
      {"SIZE at the limit", ehlo + "MAIL FROM:<a@b.test> SIZE=26214400\r\n", ehloreply + fromok},
      {"SIZE over the limit", ehlo + "MAIL FROM:<a@b.test> SIZE=26214401\r\n", ehloreply + toobig},
      {"SIZE past 64 bits", ehlo + "MAIL FROM:<a@b.test> SIZE=99999999999999999999\r\n", ehloreply + toobig},
      {"SIZE not a number", ehlo + "MAIL FROM:<a@b.test> SIZE=12k\r\n",
       ehloreply + "501 5.5.4 Error: bad SIZE parameter\r\n"},
      {"SIZE twice", ehlo + "MAIL FROM:<a@b.test> SIZE=1 SIZE=2\r\n",
       ehloreply + "501 5.5.4 Error: bad SIZE parameter\r\n"},
      {"BODY=8BITMIME", ehlo + "MAIL FROM:<a@b.test> BODY=8BITMIME\r\n", ehloreply + fromok},
      {"BODY=7BIT", ehlo + "MAIL FROM:<a@b.test> body=7bit\r\n", ehloreply + fromok},
      {"BODY=BINARYMIME, not offered", ehlo + "MAIL FROM:<a@b.test> BODY=BINARYMIME\r\n",
       ehloreply + unsupported + "BODY\r\n"},
      {"BODY of no kind", ehlo + "MAIL FROM:<a@b.test> BODY=9BIT\r\n",
       ehloreply + "501 5.5.4 Error: bad BODY parameter\r\n"},
      {"SMTPUTF8", ehlo + "MAIL FROM:<a@b.test> SMTPUTF8\r\n", ehloreply + unsupported + "SMTPUTF8\r\n"},
      {"RET", ehlo + "MAIL FROM:<a@b.test> RET=HDRS\r\n", ehloreply + unsupported + "RET\r\n"},
      {"ENVID", ehlo + "MAIL FROM:<a@b.test> ENVID=x1\r\n", ehloreply + unsupported + "ENVID\r\n"},
      {"a parameter of bad syntax", ehlo + "MAIL FROM:<a@b.test> =x\r\n", ehloreply + mailbad},
      {"a non-ASCII sender", ehlo + "MAIL FROM:<j\xC3\xB6rg@b.test>\r\n", ehloreply + nonascii},
      {"a non-ASCII sender with SMTPUTF8: the option is refused first",
       ehlo + "MAIL FROM:<j\xC3\xB6rg@b.test> SMTPUTF8\r\n", ehloreply + unsupported + "SMTPUTF8\r\n"},
      {"a recipient", ehlo + from + to, ehloreply + fromok + took},
      {"<Postmaster>, completed by the owner", ehlo + from + "RCPT TO:<Postmaster>\r\n" + data,
       ehloreply + fromok + took + go + queued, "begin a@b.test>postmaster@example.org,content x\r\n,end"},
      {"a recipient the owner refuses, with its reply", ehlo + from + "RCPT TO:<nobody@x>\r\n" + to + data,
       ehloreply + fromok + "550 5.1.3 <nobody@x>: not a recipient\r\n" + took + go + queued,
       "begin a@b.test>c@d.test,content x\r\n,end"},
      {"a null recipient", ehlo + from + "RCPT TO:<>\r\n", ehloreply + fromok + rcptbad},
      {"RCPT without TO", ehlo + from + "RCPT <c@d.test>\r\n", ehloreply + fromok + rcptbad},
      {"a non-ASCII recipient", ehlo + from + "RCPT TO:<c@d\xC3\xA9.test>\r\n", ehloreply + fromok + nonascii},
      {"NOTIFY", ehlo + from + "RCPT TO:<c@d.test> NOTIFY=NEVER\r\n", ehloreply + fromok + unsupported + "NOTIFY\r\n"},
      {"ORCPT", ehlo + from + "RCPT TO:<c@d.test> ORCPT=rfc822;c@d.test\r\n",
       ehloreply + fromok + unsupported + "ORCPT\r\n"},
      {"DATA with an argument", ehlo + from + to + "DATA x\r\n",
       ehloreply + fromok + took + "501 5.5.4 Syntax: DATA\r\n"},
  });
}

// 1000 recipients are accepted and each one after that gets 452. The 25 refusals are more than the
// 20 errors that close a session, yet the session stays open, which shows that 452 is not counted
// as an error.
TEST(SmtpSession, TakesAThousandRecipientsAndRefusesTheNextForLater) {
  std::string input = ehlo + from;
  std::string replies = ehloreply + fromok;
  for (int i = 0; i < 1000; ++i) {
    input += "RCPT TO:<r" + std::to_string(i) + "@x.test>\r\n";
    replies += took;
  }
  // Not counted as errors: a client that sends more in a next transaction
  // is doing right, and must not be closed for it.
  for (int i = 0; i < 25; ++i) {
    input += "RCPT TO:<over@x.test>\r\n";
    replies += "452 4.5.3 Error: too many recipients\r\n";
  }
  input += "DATA\r\n.\r\n";
  replies += go + queued;
  outcome out = run(input);
  EXPECT_EQ(out.replies, replies);
  EXPECT_FALSE(out.closed);
  // Only the first and last recipients are checked. Together they show the owner gets all 1000 in
  // the order sent.
  EXPECT_TRUE(out.actions.starts_with("begin a@b.test>r0@x.test,r1@x.test,"));
  EXPECT_TRUE(out.actions.ends_with(",r999@x.test,end"));
}

// The MAIL line grows to about a million bytes across 1000 feeds. Buffering stays within twice one
// maximum line plus its end byte, and shrinks to at most 1024 once the long line has been
// answered.
TEST(SmtpSession, KeepsAtMostACommandLineWhateverItsLength) {
  recorder owner;
  smtpsession session(owner, host);
  session.greet();
  session.takereplies();
  session.feed(ehlo.data(), ehlo.size());
  session.takereplies();
  std::string piece(1000, 'a');
  std::size_t most = 0;
  // The return values of these feed calls are not checked. The test relies on the session holding
  // at most one line, not on how many bytes it took.
  session.feed("MAIL FROM:<", 11);
  for (int i = 0; i < 1000; ++i) {
    session.feed(piece.data(), piece.size());
    most = std::max(most, session.buffered());
  }
  session.feed("@b>\r\n", 5);
  EXPECT_EQ(session.takereplies(), "500 5.5.2 Error: line too long\r\n");
  EXPECT_LE(most, 2 * (smtpsession::maxline + 1));
  // A line once long leaves no large buffer behind.
  EXPECT_LE(session.buffered(), std::size_t{1024});
}

// The loop alternates ten XYZZY replies of 500 with nine RCPT-before-MAIL replies of 503, which
// makes 19 errors. The three 450 replies that follow are not counted, so the refused nobody@x is
// the 20th error.
TEST(SmtpSession, ClosesAtTheTwentiethError) {
  std::string input = ehlo;
  std::string replies = ehloreply;
  for (int i = 0; i < 19; ++i) {
    input += i % 2 == 0 ? "XYZZY\r\n" : "RCPT TO:<c@d.test>\r\n";
    replies += i % 2 == 0 ? unknown : "503 5.5.1 Error: need MAIL command\r\n";
  }
  // Refusals for now are not the client's errors.
  input += from;
  replies += fromok;
  for (int i = 0; i < 3; ++i) {
    input += "RCPT TO:<later@x>\r\n";
    replies += "450 4.2.0 <later@x>: try again later\r\n";
  }
  // The 20th: a recipient the owner refuses. Its reply gives way to 421,
  // and nothing after it is run.
  input += "RCPT TO:<nobody@x>\r\n" + to;
  // The 550 for nobody@x is replaced by this 421, and the RCPT after it gets no reply.
  replies += "421 4.7.0 mx.test Error: too many errors\r\n";
  outcome out = run(input);
  EXPECT_EQ(out.replies, replies);
  EXPECT_TRUE(out.closed);
}

// The content must carry its own terminating dot line. Without it the message stays open.
std::string transaction(const std::string& content) { return ehlo + from + to + "DATA\r\n" + content; }
// Every reply up to and including the 354, which is the prefix for each content case.
const std::string opened = ehloreply + fromok + took + go;

// Stuffed lines lose exactly one leading dot, so "...b" becomes "..b". Bare CR and LF pass through
// unchanged. A DATA line ended by a bare LF still counts as a line start, so the ".\r\n" right
// after it ends an empty message.
TEST(SmtpSession, PassesTheContentUnstuffedAndEndsAtTheDot) {
  checkcases({
      {"a message", transaction("Subject: hi\r\n\r\nhello\r\n.\r\n"), opened + queued,
       "begin a@b.test>c@d.test,content Subject: hi\r\n\r\nhello\r\n,end"},
      {"an empty message", transaction(".\r\n"), opened + queued, "begin a@b.test>c@d.test,end"},
      {"stuffed lines lose their first dot", transaction("a\r\n..\r\n...b\r\n.\r\n"), opened + queued,
       "begin a@b.test>c@d.test,content a\r\n.\r\n..b\r\n,end"},
      {"bare line breaks pass as received", transaction("a\nb\rc\r\r\n.\r\n"), opened + queued,
       "begin a@b.test>c@d.test,content a\nb\rc\r\r\n,end"},
      {"DATA ended by a bare LF: the content starts all the same", ehlo + from + to + "DATA\n.\r\n", opened + queued,
       "begin a@b.test>c@d.test,end"},
      {"the next transaction after the dot", transaction("x\r\n.\r\n") + from + to + "DATA\r\ny\r\n.\r\nQUIT\r\n",
       opened + queued + fromok + took + go + queued + bye,
       "begin a@b.test>c@d.test,content x\r\n,end,begin a@b.test>c@d.test,content y\r\n,end", true},
      {"QUIT in a transaction abandons nothing: no message was begun", ehlo + from + to + "QUIT\r\n",
       ehloreply + fromok + took + bye, "", true},
  });
}

// Each ending would end the message for a reader that accepts bare CR or LF. Here the MAIL, RCPT
// and DATA that follow stay inside the first message's content, and the owner sees one begin and
// one end.
TEST(SmtpSession, EndsOnlyAtTheRealDotWhateverTheSmugglingEnding) {
  struct smuggle {
    const char* what;
    std::string ending;
    std::string stored;  // what the content holds in its place
  };
  const smuggle endings[] = {
      {"\\n.\\n", "\n.\n", "\n.\n"},
      {"\\r.\\r", "\r.\r", "\r.\r"},
      {"\\r.\\n", "\r.\n", "\r.\n"},
      {"\\n.\\r", "\n.\r", "\n.\r"},
      {"\\n.\\r\\n", "\n.\r\n", "\n.\r\n"},
      {"\\r\\n.\\n", "\r\n.\n", "\r\n.\n"},
      {"\\r.\\r\\n", "\r.\r\n", "\r.\r\n"},
      {"\\r\\n.\\r", "\r\n.\r", "\r\n.\r"},
      {"NUL before the dot", "\r\n\0.\r\n"s, "\r\n\0.\r\n"s},
      {"NUL after the dot", "\r\n.\0\r\n"s, "\r\n\0\r\n"s},
  };
  const std::string second = "MAIL FROM:<evil@x.test>\r\nRCPT TO:<victim@x.test>\r\nDATA\r\nSubject: smuggled\r\n\r\n";
  for (const auto& e : endings) {
    std::string input = transaction("Subject: one\r\n\r\nbody" + e.ending + second + "end\r\n.\r\n");
    // Only the NUL-after-dot ending changes in storage. Its dot is at a real line start with a NUL
    // after it, so it is dropped as a stuffing dot.
    std::string content = "Subject: one\r\n\r\nbody" + e.stored + second + "end\r\n";
    for (std::size_t piece : {0, 1}) {
      outcome out = run(input, piece);
      EXPECT_EQ(out.replies, opened + queued) << e.what << " in pieces of " << piece;
      EXPECT_EQ(out.actions, "begin a@b.test>c@d.test,content " + content + ",end") << e.what;
    }
  }
}

// With maxsize 20, 18 x plus CR LF is exactly 20 octets and is queued. With 19 x, the owner
// receives 20 octets, 19 x and the CR, and then an abandon. The 552 is sent only at the real dot,
// and the session then answers NOOP. In the case far over the limit, the owner gets exactly 20 x,
// and the smuggled "\n.\n" together with the MAIL after it are read as content.
TEST(SmtpSession, DiscardsWhatIsTooLargeAndAnswersAtTheDot) {
  smtpsession::limits small;
  small.maxsize = 20;
  const std::string smallopened = advertised(20) + fromok + took + go;
  // The owner gets the octets up to the limit, however they arrive.
  const std::string abandoned =
      "begin a@b.test>c@d.test,content " + std::string(20, 'x') + ",abandon 552 5.3.4 Error: message file too big";
  checkcases(
      {
          {"a message at the limit", transaction(std::string(18, 'x') + "\r\n.\r\n"), smallopened + queued,
           "begin a@b.test>c@d.test,content " + std::string(18, 'x') + "\r\n,end"},
          {"one octet more: read to the end, then 552, and the session goes on",
           transaction(std::string(19, 'x') + "\r\n.\r\nNOOP\r\n"),
           smallopened + "552 5.3.4 Error: message file too big\r\n" + ok,
           "begin a@b.test>c@d.test,content " + std::string(19, 'x') +
               "\r,abandon 552 5.3.4 Error: message file too big"},
          {"far over, with a smuggled ending inside", transaction(std::string(100, 'x') + "\n.\n" + from + "\r\n.\r\n"),
           smallopened + "552 5.3.4 Error: message file too big\r\n", abandoned},
          {"SIZE is checked against the same limit", ehlo + "MAIL FROM:<a@b.test> SIZE=21\r\n",
           advertised(20) + "552 5.3.4 Message size exceeds fixed limit\r\n"},
      },
      small);
  // Each line is 1012 bytes. The loop stops after 260 lines, at 263120 bytes, the first size over
  // 262144, which is past the header limit before the blank line is reached.
  std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string header;
  while (header.size() <= 256 * 1024) header += line;
  outcome big = run(transaction(header + "\r\nbody\r\n.\r\n"));
  EXPECT_EQ(big.replies, opened + "552 5.3.4 Error: message header too big\r\n");
  EXPECT_TRUE(big.actions.ends_with(",abandon 552 5.3.4 Error: message header too big")) << big.actions.substr(0, 80);
  // The same bytes in the body are no header.
  outcome body = run(transaction("Subject: x\r\n\r\n" + header + ".\r\n"));
  EXPECT_EQ(body.replies, opened + queued);
}

// 100 Received fields are accepted and 101 give 554 at the dot, with an abandon. The name is
// matched without regard to case, and only when it is exactly the field name before the colon. A
// bare LF ends a header line, and also ends the header block, so fields after that point are body
// and are not counted.
TEST(SmtpSession, CountsReceivedFieldsInTheHeaderBlockOnly) {
  auto received = [](int n, const std::string& name) {
    std::string fields;
    for (int i = 0; i < n; ++i) fields += name + " from h" + std::to_string(i) + "\r\n";
    return fields;
  };
  const std::string loop = "554 5.4.6 Error: too many hops\r\n";
  const std::string abandoned = "abandon 554 5.4.6 Error: too many hops";
  struct hopcase {
    const char* what;
    std::string content;
    std::string replies;
  };
  const hopcase cases[] = {
      {"100 Received fields", received(100, "Received:") + "\r\nbody\r\n.\r\n", queued},
      {"101 Received fields", received(101, "Received:") + "\r\nbody\r\n.\r\n", loop},
      {"in any case", received(101, "rECEIVED:") + "\r\n.\r\n", loop},
      {"folded by bare LF, as they will be stored", "Received: x\n" + received(100, "Received:") + "\r\n.\r\n", loop},
      {"other fields that contain the name", received(101, "X-Received:") + "\r\n.\r\n", queued},
      {"a blank before the colon is another name", received(101, "Received :") + "\r\n.\r\n", queued},
      {"in the body", "Subject: x\r\n\r\n" + received(101, "Received:") + ".\r\n", queued},
      {"after a header block ended by a bare LF", "Subject: x\n\n" + received(101, "Received:") + ".\r\n", queued},
  };
  for (const auto& c : cases) {
    // Pieces of 3 split "Received:" across feeds, so the count must survive a name broken between
    // reads.
    for (std::size_t piece : {0, 3}) {
      outcome out = run(transaction(c.content), piece);
      EXPECT_EQ(out.replies, opened + c.replies) << c.what;
      // An abandon is expected exactly for the cases that reply 554.
      EXPECT_EQ(out.actions.ends_with(abandoned), c.replies == loop) << c.what;
    }
  }
}

TEST(SmtpSession, RepliesToAPipelinedBatchInOrderOnce) {
  recorder owner;
  smtpsession session(owner, host);
  owner.session = &session;
  session.greet();
  std::string greeting = session.takereplies();
  // The whole batch, the last command still arriving: replies for the
  // whole lines only, all ready together when the input is used up.
  std::string batch =
      ehlo + from + to + "RCPT TO:<nobody@x>\r\nRCPT TO:<e@f.test>\r\nDATA\r\nSubject: x\r\n\r\nhi\r\n.\r\nNO";
  // The trailing "NO" is counted as used even though it is not yet a whole line. It is kept, and
  // "OP\r\n" completes a NOOP, which gets the single 250.
  EXPECT_EQ(session.feed(batch.data(), batch.size()), batch.size());
  ASSERT_TRUE(session.hasreplies());
  EXPECT_EQ(session.takereplies(),
            ehloreply + fromok + took + "550 5.1.3 <nobody@x>: not a recipient\r\n" + took + go + queued);
  EXPECT_FALSE(session.hasreplies());
  session.feed("OP\r\n", 4);
  EXPECT_EQ(session.takereplies(), ok);
}

// 5000 NOOPs make 30000 bytes of input and 70000 bytes of 14-byte replies. Because replies are
// only taken after each feed, the session must stop using input once enough replies are pending.
// writes > 1 shows that it paused at least once, and every NOOP is still answered.
TEST(SmtpSession, PausesAPipelineWhoseRepliesAreNotRead) {
  recorder owner;
  smtpsession session(owner, host);
  session.greet();
  session.takereplies();
  std::string noops;
  for (int i = 0; i < 5000; ++i) noops += "NOOP\r\n";
  std::string replies;
  std::string_view left = noops;
  int writes = 0;
  while (!left.empty()) {
    std::size_t used = session.feed(left.data(), left.size());
    left.remove_prefix(used);
    // Pending replies stay within about twice replylimit, with 64 bytes of slack for one more
    // reply line.
    EXPECT_LE(session.buffered(), 2 * smtpsession::replylimit + 64);
    replies += session.takereplies();
    ++writes;
  }
  EXPECT_GT(writes, 1);
  EXPECT_EQ(replies.size(), 5000 * ok.size());
}

TEST(SmtpSession, WaitsForTheOwnersOutcomeBeforeReadingOn) {
  struct outcomecase {
    smtpreply outcome;
    std::string reply;
  };
  // The last outcome embeds CR LF. The expected reply shows each of those bytes turned into '?',
  // so the owner's text cannot produce a second reply line.
  const outcomecase cases[] = {
      {{250, "2.0.0 Ok: queued as SZ00002A"}, "250 2.0.0 Ok: queued as SZ00002A\r\n"},
      {{451, "4.3.0 Error: queue file write error"}, "451 4.3.0 Error: queue file write error\r\n"},
      {{452, "4.3.1 Insufficient system storage"}, "452 4.3.1 Insufficient system storage\r\n"},
      {{554, "5.7.0 <x@y>: To, Cc or Bcc not among the recipients"},
       "554 5.7.0 <x@y>: To, Cc or Bcc not among the recipients\r\n"},
      {{550, "5.7.1 bad\r\n250 forged"}, "550 5.7.1 bad??250 forged\r\n"},
  };
  for (const auto& c : cases) {
    recorder owner;
    owner.answerlater = true;
    smtpsession session(owner, host);
    owner.session = &session;
    session.greet();
    session.takereplies();
    std::string input = transaction("x\r\n.\r\n") + "QUIT\r\n";
    std::size_t used = session.feed(input.data(), input.size());
    // "QUIT\r\n" is the last 6 bytes. feed stops right after the dot while it awaits the owner,
    // and offering QUIT again uses nothing until finish is called.
    EXPECT_EQ(used, input.size() - 6);
    EXPECT_TRUE(session.awaiting());
    EXPECT_EQ(session.takereplies(), opened);
    EXPECT_EQ(session.feed(input.data() + used, 6), 0u);
    session.finish(c.outcome);
    EXPECT_FALSE(session.awaiting());
    EXPECT_EQ(session.feed(input.data() + used, 6), 6u);
    EXPECT_EQ(session.takereplies(), c.reply + bye);
  }
}

// The owner's refusal replaces the 354 and leaves the envelope in place, so a second DATA succeeds
// without a new MAIL or RCPT.
TEST(SmtpSession, LetsTheOwnerRefuseAMessageAtData) {
  recorder owner;
  owner.beginrefusal = smtpreply{451, "4.3.0 Error: cannot create the message file"};
  smtpsession session(owner, host);
  owner.session = &session;
  session.greet();
  session.takereplies();
  std::string input = ehlo + from + to + "DATA\r\n";
  session.feed(input.data(), input.size());
  EXPECT_EQ(session.takereplies(), ehloreply + fromok + took + "451 4.3.0 Error: cannot create the message file\r\n");
  // The transaction stands: DATA may be tried again.
  owner.beginrefusal.reset();
  std::string again = "DATA\r\nx\r\n.\r\n";
  session.feed(again.data(), again.size());
  EXPECT_EQ(session.takereplies(), go + queued);
  EXPECT_EQ(joined(owner.actions), "begin a@b.test>c@d.test,content x\r\n,end");
}

// A session with a transaction open up to DATA, its replies taken.
struct opensession {
  recorder owner;
  smtpsession session{owner, host};
  explicit opensession(const std::string& input) {
    owner.session = &session;
    session.greet();
    session.feed(input.data(), input.size());
    // The replies to the setup input are discarded, so a later feed returns only what the new
    // input caused.
    session.takereplies();
  }
  std::string feed(const std::string& input) {
    session.feed(input.data(), input.size());
    return session.takereplies();
  }
};

// stop closes an idle session at once with 421. A partly received command line is finished and
// answered, then 421 follows and the rest of the batch is dropped. A DATA line finished after stop
// gets 421, not 354, so no message is begun. Open content is abandoned with the 421 text. A
// message that has reached its dot waits for finish, so its 250 comes before the 421.
TEST(SmtpSession, StopsAsTheServerStops) {
  const std::string stopping = "421 4.3.2 mx.test Service shutting down\r\n";
  {
    opensession idle(ehlo);
    idle.session.stop();
    EXPECT_EQ(idle.session.takereplies(), stopping);
    EXPECT_TRUE(idle.session.closed());
  }
  {
    // A command line begun is finished and answered; the batch after it
    // is not run.
    opensession midcommand(ehlo + "MAIL FROM:<a@b.te");
    midcommand.session.stop();
    EXPECT_FALSE(midcommand.session.closed());
    EXPECT_EQ(midcommand.feed("st>\r\n" + to), fromok + stopping);
    EXPECT_TRUE(midcommand.session.closed());
    EXPECT_EQ(joined(midcommand.owner.actions), "");
  }
  {
    // A DATA line being finished begins no message.
    opensession middata(ehlo + from + to + "DAT");
    middata.session.stop();
    EXPECT_EQ(middata.feed("A\r\nx\r\n.\r\n"), stopping);
    EXPECT_EQ(joined(middata.owner.actions), "");
  }
  {
    opensession content(transaction("Subject: x\r\n\r\nhalf"));
    content.session.stop();
    EXPECT_EQ(content.session.takereplies(), stopping);
    EXPECT_TRUE(content.session.closed());
    EXPECT_EQ(joined(content.owner.actions),
              "begin a@b.test>c@d.test,content Subject: x\r\n\r\nhalf,abandon 421 4.3.2 mx.test Service shutting down");
  }
  {
    // A message whose dot has arrived is committed and answered first.
    opensession awaiting("");
    awaiting.owner.answerlater = true;
    awaiting.feed(transaction("x\r\n.\r\n"));
    awaiting.session.stop();
    EXPECT_FALSE(awaiting.session.hasreplies());
    EXPECT_FALSE(awaiting.session.closed());
    awaiting.session.finish({250, "2.0.0 Ok: queued as SZ000001"});
    EXPECT_EQ(awaiting.session.takereplies(), queued + stopping);
    EXPECT_TRUE(awaiting.session.closed());
    EXPECT_EQ(joined(awaiting.owner.actions), "begin a@b.test>c@d.test,content x\r\n,end");
  }
}

// timeout replies 421 and closes, abandoning any open content. While the session awaits the owner,
// timeout neither closes it nor adds a 421, and finish's reply is the only one produced.
// disconnected abandons the content with "connection lost" and sends no reply.
TEST(SmtpSession, TimesOutAndLosesConnectionsAsTheOwnerSays) {
  const std::string timedout = "421 4.4.2 mx.test Error: timeout exceeded\r\n";
  {
    opensession idle(ehlo);
    idle.session.timeout();
    EXPECT_EQ(idle.session.takereplies(), timedout);
    EXPECT_TRUE(idle.session.closed());
  }
  {
    opensession content(transaction("x"));
    EXPECT_TRUE(content.session.indata());
    content.session.timeout();
    EXPECT_EQ(content.session.takereplies(), timedout);
    EXPECT_EQ(joined(content.owner.actions),
              "begin a@b.test>c@d.test,content x,abandon 421 4.4.2 mx.test Error: timeout exceeded");
  }
  {
    opensession awaiting("");
    awaiting.owner.answerlater = true;
    awaiting.feed(transaction(".\r\n"));
    awaiting.session.timeout();
    EXPECT_FALSE(awaiting.session.closed());
    awaiting.session.finish({250, "2.0.0 Ok: queued as SZ000001"});
    EXPECT_EQ(awaiting.session.takereplies(), queued);
  }
  {
    opensession lost(transaction("x"));
    lost.session.disconnected();
    EXPECT_TRUE(lost.session.closed());
    EXPECT_EQ(joined(lost.owner.actions), "begin a@b.test>c@d.test,content x,abandon connection lost");
    // Bytes that still come in are dropped.
    EXPECT_EQ(lost.feed("\r\n.\r\n"), "");
    EXPECT_EQ(joined(lost.owner.actions), "begin a@b.test>c@d.test,content x,abandon connection lost");
  }
}

TEST(SmtpSession, GreetsBusyOrRefusedClientsAndCloses) {
  recorder owner;
  smtpsession busy(owner, host);
  busy.busy();
  EXPECT_EQ(busy.takereplies(), "421 4.3.2 mx.test Service busy, too many connections\r\n");
  EXPECT_TRUE(busy.closed());
  smtpsession refused(owner, host);
  refused.refuse();
  EXPECT_EQ(refused.takereplies(), "554 5.7.1 mx.test Access denied\r\n");
  EXPECT_TRUE(refused.closed());
  // The host name, from the owner's configuration, cannot break a reply.
  smtpsession forged(owner, "evil\r\n250 x");
  forged.greet();
  EXPECT_EQ(forged.takereplies(), "220 evil??250 x ESMTP\r\n");
  smtpsession::limits limits;
  limits.maxsize = 1000;
  smtpsession sized(owner, host, limits);
  sized.feed(ehlo.data(), ehlo.size());
  EXPECT_NE(sized.takereplies().find("\r\n250-SIZE 1000\r\n"), std::string::npos);
}

// About 10 MiB is fed in 64 KiB reads. The session never buffers more than 1024 bytes, and no
// content call exceeds one read, so the message streams through rather than being collected.
TEST(SmtpSession, StreamsALargeMessageThroughASmallBuffer) {
  // 10 MiB of lines, some of them stuffed, in reads of 64 KiB.
  std::string message = "Subject: big\r\n\r\n";
  std::string content = message;
  // Each round adds a stuffed line and a plain line. In the expected content the stuffed line has
  // one dot fewer.
  while (message.size() < 10 * 1024 * 1024) {
    message += "..a line that starts with a dot, stuffed, and then some more text to fill it\r\n";
    content += ".a line that starts with a dot, stuffed, and then some more text to fill it\r\n";
    message += "a plain line of text, as most are, of about the usual length for mail\r\n";
    content += "a plain line of text, as most are, of about the usual length for mail\r\n";
  }
  std::string input = transaction(message + ".\r\n");
  recorder owner;
  smtpsession session(owner, host);
  owner.session = &session;
  session.greet();
  std::size_t most = 0;
  // at advances only by what feed used, so any bytes left over are offered again at the front of
  // the next read.
  for (std::size_t at = 0; at < input.size();) {
    std::size_t n = std::min<std::size_t>(64 * 1024, input.size() - at);
    at += session.feed(input.data() + at, n);
    most = std::max(most, session.buffered());
    session.takereplies();
  }
  EXPECT_LE(most, std::size_t{1024});
  EXPECT_LE(owner.largestpiece, std::size_t{64 * 1024});
  // Three entries, begin, one content and end, because the recorder merges all consecutive content
  // calls into one.
  ASSERT_EQ(owner.actions.size(), 3u);
  EXPECT_TRUE(owner.actions[1] == "content " + content) << "content differs";
  EXPECT_EQ(owner.actions[2], "end");
}

}  // namespace

}  // namespace kx
