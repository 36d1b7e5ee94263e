#include "smtpd/session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace kx {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsletters(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameletters(text.substr(0, prefix.size()), prefix);
}

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }
bool nonascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (lower(c) >= 'a' && lower(c) <= 'z'); }

enum class verb { ehlo, helo, mail, rcpt, data, rset, noop, quit, vrfy, help, unoffered, unknown };

struct verbname {
  std::string_view name;
  verb is;
};

// Every SMTP command a client may send. Those not offered here (BDAT,
// STARTTLS, AUTH, ...) are still SMTP: a client that sends one first is not
// a web page, and hears 500 like any command this server does not know.
constexpr std::array<verbname, 21> verbs = {{
    {"EHLO", verb::ehlo},      {"HELO", verb::helo},      {"MAIL", verb::mail},      {"RCPT", verb::rcpt},
    {"DATA", verb::data},      {"RSET", verb::rset},      {"NOOP", verb::noop},      {"QUIT", verb::quit},
    {"VRFY", verb::vrfy},      {"HELP", verb::help},      {"BDAT", verb::unoffered}, {"STARTTLS", verb::unoffered},
    {"AUTH", verb::unoffered}, {"EXPN", verb::unoffered}, {"ETRN", verb::unoffered}, {"TURN", verb::unoffered},
    {"ATRN", verb::unoffered}, {"BURL", verb::unoffered}, {"SEND", verb::unoffered}, {"SOML", verb::unoffered},
    {"SAML", verb::unoffered},
}};

verb verbof(std::string_view word) {
  for (const auto& v : verbs) {
    if (sameletters(word, v.name)) return v.is;
  }
  return verb::unknown;
}

// What a browser sends when a web page points it at this port; such a line
// ends the session, whatever came before it.
bool webline(std::string_view line) {
  constexpr std::array<std::string_view, 7> starts = {"GET ",     "POST ",    "PUT ", "HEAD ",
                                                      "OPTIONS ", "CONNECT ", "Host:"};
  return std::any_of(starts.begin(), starts.end(), [&](std::string_view start) { return startsletters(line, start); });
}

// Whether a command line still arriving may turn out to be an SMTP command.
// A CR at its very end may be the start of its line break.
bool maybecommand(std::string_view partial) {
  std::size_t space = partial.find(' ');
  std::string_view word = partial.substr(0, space);
  bool whole = space != std::string_view::npos;
  if (!whole && word.ends_with('\r')) word.remove_suffix(1);
  return std::any_of(verbs.begin(), verbs.end(), [&](const verbname& v) {
    return whole ? sameletters(word, v.name) : startsletters(v.name, word);
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A reverse or forward path: its address, and the parameters after it.
struct path {
  enum class result { ok, syntax, nonascii } result = result::syntax;
  std::string address;
  std::string_view parameters;
};

bool atext(char c) {
  return c != '\0' && (alnum(c) || nonascii(c) || std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr);
}

// The local part at the start of text (a dot-string, lenient about where
// its dots stand, or a quoted string); returns its length, 0 when none.
std::size_t localpart(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && text[0] == '"') {
    for (i = 1; i < text.size() && text[i] != '"'; ++i) {
      char c = text[i];
      if (c == '\\') {
        if (++i == text.size() || !(printable(text[i]) || nonascii(text[i]))) return 0;
      } else if (!printable(c) && !nonascii(c)) {
        return 0;
      }
    }
    return i < text.size() ? i + 1 : 0;
  }
  while (i < text.size() && atext(text[i])) ++i;
  return i;
}

// The domain at the start of text: dot-separated names, or an address
// literal in brackets; returns its length, 0 when none.
std::size_t domain(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && text[0] == '[') {
    for (i = 1; i < text.size() && text[i] != ']'; ++i) {
      if (!printable(text[i]) || text[i] == '[' || text[i] == '\\') return 0;
    }
    return i < text.size() && i > 1 ? i + 1 : 0;
  }
  while (i < text.size() &&
         (alnum(text[i]) || nonascii(text[i]) || text[i] == '-' || text[i] == '.' || text[i] == '_')) {
    ++i;
  }
  return i;
}

// text after "FROM:" or "TO:": blanks, then "<" [route ":"] [mailbox] ">",
// then nothing or a blank and the parameters. A mailbox without a domain
// is taken (the owner completes or refuses it); one outside ASCII is told
// apart, for 553 5.6.7.
path readpath(std::string_view text, bool nullallowed) {
  path p;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.front() != '<') return p;
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '@') {
    // A source route, which RFC 5321 says to accept and ignore.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return p;
    for (char c : text.substr(0, colon)) {
      if (c == '\0' || !(alnum(c) || std::strchr("@,.-[]_", c) != nullptr)) return p;
    }
    text.remove_prefix(colon + 1);
  }
  std::size_t local = localpart(text);
  std::size_t length = local;
  if (local > 0 && local < text.size() && text[local] == '@') {
    std::size_t named = domain(text.substr(local + 1));
    if (named == 0) return p;
    length += 1 + named;
  }
  if (length >= text.size() || text[length] != '>') return p;
  if (length == 0 && !nullallowed) return p;
  std::string_view address = text.substr(0, length);
  text.remove_prefix(length + 1);
  if (!text.empty() && text.front() != ' ') return p;
  p.address.assign(address);
  p.parameters = text;
  p.result = path::result::ok;
  for (char c : address) {
    if (nonascii(c)) p.result = path::result::nonascii;
  }
  return p;
}

// One "KEYWORD[=VALUE]" of MAIL or RCPT.
struct parameter {
  std::string_view keyword;
  std::string_view value;
};

// Splits parameters at blanks into list; false when one is not
// esmtp-keyword ["=" esmtp-value].
bool readparameters(std::string_view text, std::vector<parameter>& list) {
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
      continue;
    }
    std::size_t end = text.find(' ');
    std::string_view item = text.substr(0, end);
    text.remove_prefix(item.size());
    parameter p;
    std::size_t equals = item.find('=');
    p.keyword = item.substr(0, equals);
    if (p.keyword.empty() || !alnum(p.keyword[0])) return false;
    for (char c : p.keyword) {
      if (!alnum(c) && c != '-') return false;
    }
    if (equals != std::string_view::npos) {
      p.value = item.substr(equals + 1);
      if (p.value.empty()) return false;
      for (char c : p.value) {
        if (c < 0x21 || c > 0x7E || c == '=') return false;
      }
    }
    list.push_back(p);
  }
  return true;
}

// SIZE's value; false when it is not a number. One too large to hold is
// over any limit.
bool readsize(std::string_view value, std::int64_t* size) {
  if (value.empty() || value.size() > 20) return false;
  std::int64_t n = 0;
  for (char c : value) {
    if (!digit(c)) return false;
    if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      n = std::numeric_limits<std::int64_t>::max();
    } else {
      n = n * 10 + (c - '0');
    }
  }
  *size = n;
  return true;
}

constexpr std::string_view received = "received:";

}  // namespace

smtpsession::smtpsession(smtpowner& owner, std::string host, limits limits)
    : owner_(owner), host_(std::move(host)), limits_(limits) {}

void smtpsession::greet() { reply(220, host_ + " ESMTP"); }

void smtpsession::busy() { closewith(421, "4.3.2 " + host_ + " Service busy, too many connections"); }

void smtpsession::refuse() { closewith(554, "5.7.1 " + host_ + " Access denied"); }

std::size_t smtpsession::feed(const char* data, std::size_t n) {
  std::size_t used = 0;
  while (used < n && !closed_) {
    if (phase_ == phase::awaiting) return used;
    if (phase_ == phase::content) {
      used += readcontent(data + used, n - used);
      continue;
    }
    if (replies_.size() >= replylimit) return used;
    used += readcommand(data + used, n - used);
  }
  return closed_ ? n : used;
}

std::size_t smtpsession::readcommand(const char* data, std::size_t n) {
  const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
  std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - data) : n;
  // One octet past the limit is room for the CR of the line break.
  std::size_t room = maxline + 1 - line_.size();
  if (length > room) linetoolong_ = true;
  line_.append(data, std::min(length, room));
  if (lf == nullptr) {
    if (phase_ == phase::fresh && !maybecommand(line_)) closed_ = true;
    return n;
  }
  std::string_view line = line_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  command(line, linetoolong_ || line.size() > maxline);
  line_.clear();
  if (line_.capacity() > 1024) line_.shrink_to_fit();
  linetoolong_ = false;
  if (stopping_ && !closed_ && phase_ != phase::awaiting) shutdown();
  return length + 1;
}

void smtpsession::command(std::string_view line, bool toolong) {
  std::size_t space = line.find(' ');
  verb is = verbof(line.substr(0, space));
  // A web page's request, or before HELO anything but SMTP: no mail client
  // talks like that, so nothing it says is run, and nothing answered.
  if (webline(line) || (phase_ == phase::fresh && is == verb::unknown)) {
    closed_ = true;
    return;
  }
  if (toolong) return error(500, "5.5.2 Error: line too long");
  std::string_view arg = space == std::string_view::npos ? std::string_view() : trimmed(line.substr(space));
  switch (is) {
    case verb::ehlo: return ehlo(arg, true);
    case verb::helo: return ehlo(arg, false);
    case verb::mail: return mail(arg);
    case verb::rcpt: return rcpt(arg);
    case verb::data: return data(arg);
    case verb::rset:
      if (!arg.empty()) return error(501, "5.5.4 Syntax: RSET");
      resettransaction();
      return reply(250, "2.0.0 Ok");
    case verb::noop: return reply(250, "2.0.0 Ok");
    case verb::quit: return closewith(221, "2.0.0 Bye");
    case verb::vrfy:
      if (arg.empty()) return error(501, "5.5.4 Syntax: VRFY address");
      return reply(252, "2.5.0 Cannot VRFY user; try RCPT to attempt delivery");
    case verb::help: return reply(214, "2.0.0 Commands: EHLO HELO MAIL RCPT DATA RSET NOOP QUIT VRFY HELP");
    case verb::unoffered:
    case verb::unknown: return error(500, "5.5.2 Error: command not recognized");
  }
}

void smtpsession::ehlo(std::string_view arg, bool extended) {
  bool named = !arg.empty();
  for (char c : arg) named = named && printable(c);
  if (!named) return error(501, extended ? "5.5.4 Syntax: EHLO hostname" : "5.5.4 Syntax: HELO hostname");
  resettransaction();
  phase_ = phase::greeted;
  envelope_.helo.assign(arg);
  envelope_.esmtp = extended;
  if (!extended) return reply(250, host_);
  reply(250, host_, true);
  reply(250, "PIPELINING", true);
  reply(250, "SIZE " + std::to_string(limits_.maxsize), true);
  reply(250, "8BITMIME", true);
  reply(250, "ENHANCEDSTATUSCODES");
}

void smtpsession::mail(std::string_view arg) {
  if (phase_ == phase::fresh) return error(503, "5.5.1 Error: send HELO/EHLO first");
  if (phase_ == phase::mail) return error(503, "5.5.1 Error: nested MAIL command");
  constexpr std::string_view syntax = "5.5.4 Syntax: MAIL FROM:<address>";
  if (!startsletters(arg, "FROM:")) return error(501, syntax);
  path from = readpath(arg.substr(5), true);
  std::vector<parameter> parameters;
  if (from.result == path::result::syntax || !readparameters(from.parameters, parameters)) return error(501, syntax);
  std::int64_t declared = -1;
  bool eightbit = false;
  for (const auto& p : parameters) {
    if (sameletters(p.keyword, "SIZE")) {
      if (declared >= 0 || !readsize(p.value, &declared)) return error(501, "5.5.4 Error: bad SIZE parameter");
      if (declared > limits_.maxsize) return error(552, "5.3.4 Message size exceeds fixed limit");
    } else if (sameletters(p.keyword, "BODY") && (sameletters(p.value, "7BIT") || sameletters(p.value, "8BITMIME"))) {
      eightbit = sameletters(p.value, "8BITMIME");
    } else if (sameletters(p.keyword, "BODY") && !sameletters(p.value, "BINARYMIME")) {
      return error(501, "5.5.4 Error: bad BODY parameter");
    } else {
      // SMTPUTF8, DSN's RET and ENVID, BINARYMIME, AUTH=: not offered.
      return error(555, "5.5.4 Unsupported option: " + std::string(p.keyword));
    }
  }
  if (from.result == path::result::nonascii) return error(553, "5.6.7 Error: non-ASCII address without SMTPUTF8");
  envelope_.sender = std::move(from.address);
  envelope_.declaredsize = declared;
  envelope_.eightbit = eightbit;
  phase_ = phase::mail;
  reply(250, "2.1.0 Ok");
}

void smtpsession::rcpt(std::string_view arg) {
  if (phase_ != phase::mail) return error(503, "5.5.1 Error: need MAIL command");
  constexpr std::string_view syntax = "5.5.4 Syntax: RCPT TO:<address>";
  if (!startsletters(arg, "TO:")) return error(501, syntax);
  path to = readpath(arg.substr(3), false);
  std::vector<parameter> parameters;
  if (to.result == path::result::syntax || !readparameters(to.parameters, parameters)) return error(501, syntax);
  if (!parameters.empty()) return error(555, "5.5.4 Unsupported option: " + std::string(parameters[0].keyword));
  if (to.result == path::result::nonascii) return error(553, "5.6.7 Error: non-ASCII address without SMTPUTF8");
  if (envelope_.recipients.size() >= limits_.maxrecipients) return reply(452, "4.5.3 Error: too many recipients");
  if (auto refused = owner_.recipient(to.address, envelope_)) {
    int code = refused->code >= 400 && refused->code <= 599 ? refused->code : 451;
    return error(code, refused->text);
  }
  envelope_.recipients.push_back(std::move(to.address));
  reply(250, "2.1.5 Ok");
}

void smtpsession::data(std::string_view arg) {
  if (phase_ != phase::mail) return error(503, "5.5.1 Error: need MAIL command");
  if (envelope_.recipients.empty()) return error(503, "5.5.1 Error: need RCPT command");
  if (!arg.empty()) return error(501, "5.5.4 Syntax: DATA");
  // A server stopping takes no new message: its 421 follows this command.
  if (stopping_) return;
  if (auto refused = owner_.begin(envelope_)) {
    int code = refused->code >= 400 && refused->code <= 599 ? refused->code : 451;
    return error(code, refused->text);
  }
  begun_ = true;
  phase_ = phase::content;
  dots_.reset();
  discard_ = discard::none;
  size_ = 0;
  inheader_ = true;
  aftercr_ = false;
  column_ = 0;
  received_ = false;
  headersize_ = 0;
  receivedcount_ = 0;
  reply(354, "End data with <CR><LF>.<CR><LF>");
}

std::size_t smtpsession::readcontent(const char* data, std::size_t n) {
  std::string_view in(data, n);
  while (!in.empty() && !dots_.ended()) {
    dotreader::piece p = dots_.next(in);
    if (!p.content.empty()) pass(p.content);
    in.remove_prefix(p.used);
  }
  if (dots_.ended()) endcontent();
  return n - in.size();
}

// Passes the content on, up to the octet that breaks a limit: the owner
// then gets the same bytes before abandon() however the input was cut.
void smtpsession::pass(std::string_view bytes) {
  if (discard_ != discard::none) return;
  discard why = discard::none;
  if (static_cast<std::int64_t>(bytes.size()) > limits_.maxsize - size_) {
    bytes = bytes.substr(0, static_cast<std::size_t>(limits_.maxsize - size_));
    why = discard::toolarge;
  }
  if (inheader_) {
    std::size_t header = watchheader(bytes);
    if (header < bytes.size()) {
      bytes = bytes.substr(0, header);
      why = discard_;
      discard_ = discard::none;
    }
  }
  size_ += static_cast<std::int64_t>(bytes.size());
  if (!bytes.empty()) owner_.content(bytes);
  if (why != discard::none) dropmessage(why);
}

// Follows the header block with the line breaks the owner will store (a CR,
// a LF or a CR LF each one), until its empty line: its size, and the
// Received fields that count a message's hops. Returns the octets taken:
// all of them, or those before the one that breaks a limit (then discard_
// says which).
std::size_t smtpsession::watchheader(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (++headersize_ > limits_.maxheader) {
      discard_ = discard::headertoolarge;
      return i;
    }
    if (c == '\n' && aftercr_) {
      aftercr_ = false;
      continue;
    }
    aftercr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      if (column_ == 0) {
        inheader_ = false;
        return bytes.size();
      }
      column_ = 0;
      received_ = false;
      continue;
    }
    if (column_ < received.size()) received_ = (column_ == 0 || received_) && lower(c) == received[column_];
    if (++column_ == received.size() && received_ && ++receivedcount_ > limits_.maxreceived) {
      discard_ = discard::loop;
      return i;
    }
  }
  return bytes.size();
}

smtpreply smtpsession::refusalfor(discard why) {
  switch (why) {
    case discard::toolarge: return {552, "5.3.4 Error: message file too big"};
    case discard::headertoolarge: return {552, "5.3.4 Error: message header too big"};
    case discard::loop:
    case discard::none: break;
  }
  return {554, "5.4.6 Error: too many hops"};
}

void smtpsession::dropmessage(discard why) {
  discard_ = why;
  if (!begun_) return;
  begun_ = false;
  smtpreply refusal = refusalfor(why);
  owner_.abandon(std::to_string(refusal.code) + " " + refusal.text);
}

void smtpsession::endcontent() {
  dots_.reset();
  if (discard_ != discard::none) {
    smtpreply refusal = refusalfor(discard_);
    discard_ = discard::none;
    phase_ = phase::greeted;
    resettransaction();
    return error(refusal.code, refusal.text);
  }
  begun_ = false;
  phase_ = phase::awaiting;
  owner_.end();
}

void smtpsession::finish(const smtpreply& outcome) {
  if (phase_ != phase::awaiting) return;
  phase_ = phase::greeted;
  resettransaction();
  if (!closed_) reply(outcome.code >= 200 && outcome.code <= 599 ? outcome.code : 451, outcome.text);
  if (stopping_ && !closed_) shutdown();
}

void smtpsession::resettransaction() {
  if (phase_ == phase::mail) phase_ = phase::greeted;
  envelope_.sender.clear();
  envelope_.recipients.clear();
  envelope_.declaredsize = -1;
  envelope_.eightbit = false;
}

void smtpsession::timeout() {
  if (closed_ || phase_ == phase::awaiting) return;
  std::string text = "4.4.2 " + host_ + " Error: timeout exceeded";
  if (begun_) {
    begun_ = false;
    owner_.abandon("421 " + text);
  }
  closewith(421, text);
}

void smtpsession::stop() {
  if (closed_ || stopping_) return;
  stopping_ = true;
  if (phase_ == phase::awaiting) return;
  if (phase_ != phase::content && !line_.empty()) return;
  shutdown();
}

void smtpsession::shutdown() {
  std::string text = "4.3.2 " + host_ + " Service shutting down";
  if (begun_) {
    begun_ = false;
    owner_.abandon("421 " + text);
  }
  closewith(421, text);
}

void smtpsession::disconnected() {
  if (begun_) {
    begun_ = false;
    owner_.abandon("connection lost");
  }
  closed_ = true;
}

std::string smtpsession::takereplies() {
  std::string taken;
  taken.swap(replies_);
  return taken;
}

std::size_t smtpsession::buffered() const { return line_.capacity() + replies_.capacity() + dots_.held(); }

void smtpsession::error(int code, std::string_view text) {
  if (code >= 500 && ++errors_ >= limits_.maxerrors) {
    return closewith(421, "4.7.0 " + host_ + " Error: too many errors");
  }
  reply(code, text);
}

// Every text, the owner's and the host name included, is kept to one line
// of printable ASCII: nothing in it can end a reply early or forge another.
void smtpsession::reply(int code, std::string_view text, bool more) {
  replies_ += std::to_string(code);
  replies_ += more ? '-' : ' ';
  for (char c : text) replies_ += printable(c) ? c : '?';
  replies_ += "\r\n";
}

void smtpsession::closewith(int code, std::string_view text) {
  reply(code, text);
  closed_ = true;
}

}  // namespace kx
