// One SMTP session (RFC 5321, with PIPELINING, SIZE, 8BITMIME and
// ENHANCEDSTATUSCODES), as a protocol engine with no I/O: bytes from the
// client go in, replies for the client and filing actions for the owner
// come out. The owner (kxsmtpd's connection) does every read, write,
// timer and filing step; the engine only decides what the bytes mean.
//
// Threads: one engine per connection, called from one thread at a time,
// the connection's I/O thread. The owner's hooks run on that thread, inside
// the engine's calls; an outcome decided on another thread (a commit) is
// handed back to the I/O thread before finish() is called. Nothing is
// shared between engines, and nothing is global.
//
// The I/O layer's loop:
//   greet() once; then per read of n bytes into buf:
//     used = feed(buf, n)     // all of it, unless awaiting() or the
//                             // replies filled up (then feed the rest later)
//     if (hasreplies()) write takereplies()   // one write per read
//     if (closed()) close, once the write is done
// Replies to a pipelined batch so leave together once the input at hand is
// used up, as RFC 2920 asks.
//
// Line endings. A command line ends at LF; a CR before it is dropped, so a
// bare LF ends a command too, as Postfix and most servers accept from
// hand-typed and scripted clients: a command cannot smuggle anything, each
// is answered. A lone CR inside a command line is a control byte, refused.
// The content of DATA is where strictness matters (see dotreader.h): it
// ends only at CR LF "." CR LF, whatever ended the DATA line.
//
// Choices the RFCs leave open. Before HELO/EHLO, a line that cannot be an
// SMTP command ends the session without a reply, as soon as its first word
// shows it; a web request line or a Host: field ends it at any time (a web
// page making a browser post commands to this port). Only 5xx replies count
// towards the error limit: a 4xx is this server's limit or trouble, and a
// client that retries it does right. An address is printable ASCII, a
// dot-atom or quoted local part with no unquoted blank, comma or bracket,
// and may lack its domain: the owner completes or refuses it.
//
// Memory: a command line is kept up to 4096 octets (with its CR LF); longer
// ones are discarded as they arrive and refused. Content is passed to the
// owner in views of the input as it arrives; the engine keeps two bytes of
// it at most. Replies are kept until taken, and feed() pauses once 16 KiB
// of them wait, so a client that pipelines without reading cannot grow
// them.
#ifndef KXPOST_SMTPD_SESSION_H_
#define KXPOST_SMTPD_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtpd/dotreader.h"

namespace kx {

// A reply as the owner composes it: the code, and the text after it
// (enhanced status code first, as "5.1.3 ..."). Bytes of the text outside
// printable ASCII are sent as '?'; a code no reply of its kind can have (a
// refusal under 400, anything under 200 or over 599) is sent as 451.
struct smtpreply {
  int code = 0;
  std::string text;
};

// What a transaction collected by the time DATA is accepted.
struct envelope {
  std::string helo;                     // the name HELO or EHLO gave
  bool esmtp = false;                   // EHLO, not HELO
  std::string sender;                   // MAIL FROM's address, without <>; empty for <>
  std::vector<std::string> recipients;  // accepted RCPT addresses, in order, as the owner left them
  std::int64_t declaredsize = -1;       // MAIL's SIZE=, -1 when not given
  bool eightbit = false;                // MAIL's BODY=8BITMIME
};

// The owner's side. Each hook runs inside a call of the engine, and calls
// nothing of it but finish(), from end().
class smtpowner {
 public:
  virtual ~smtpowner() = default;

  // RCPT TO:<address>, checked for syntax already (the address as given,
  // without <>, "Postmaster" in any case for the bare postmaster). The
  // owner may rewrite the address (complete it, as kxsendmail completes a
  // bare postmaster); it is kept as left. A reply refuses it (550 5.1.3
  // naming why, for the sendmail rules).
  virtual std::optional<smtpreply> recipient(std::string& address, const envelope& transaction) = 0;

  // DATA with at least one recipient: a message begins. A reply refuses it
  // (the message file could not be made: 451 4.3.0), and the transaction
  // stays as it was; nothing else follows.
  virtual std::optional<smtpreply> begin(const envelope& transaction) = 0;

  // The next bytes of the message begun: un-stuffed, line breaks exactly as
  // received, in order. Valid during the call only. A failure to store them
  // is the owner's to remember, and to answer in finish() at the end: the
  // client is sending until then, and hears nothing before.
  virtual void content(std::string_view bytes) = 0;

  // The final dot: the message is whole. The engine answers nothing more
  // until the owner calls finish() with the outcome (possibly from inside
  // this call).
  virtual void end() = 0;

  // The message begun will not end: drop what was received. why is what
  // the client hears or heard about it ("552 5.3.4 ..."), or "connection
  // lost".
  virtual void abandon(std::string_view why) = 0;
};

class smtpsession {
 public:
  struct limits {
    std::int64_t maxsize = 26214400;                  // SIZE, and the content's octets
    std::size_t maxrecipients = 1000;                 // per transaction
    std::size_t maxerrors = 20;                       // 5xx replies; the last is 421 4.7.0 and close
    std::size_t maxheader = std::size_t{256} * 1024;  // octets of the header block
    std::size_t maxreceived = 100;                    // Received fields in the header block
  };

  // Octets of a command line, not counting its CR LF.
  static constexpr std::size_t maxline = 4096;
  // Replies that may wait before feed() pauses for them to be written.
  static constexpr std::size_t replylimit = std::size_t{16} * 1024;

  // host names this server in the greeting, EHLO and 421 replies.
  smtpsession(smtpowner& owner, std::string host, limits limits);
  smtpsession(smtpowner& owner, std::string host) : smtpsession(owner, std::move(host), limits{}) {}
  smtpsession(const smtpsession&) = delete;
  smtpsession& operator=(const smtpsession&) = delete;

  // The first reply, one of, called once before anything is fed: 220 HOST
  // ESMTP; 421 4.3.2, over the connection cap; 554 5.7.1, a client not let
  // in. The last two close.
  void greet();
  void busy();
  void refuse();

  // Reads the client's bytes and acts on them. Returns how many were used:
  // all of them, except while awaiting() an outcome or when replylimit
  // octets of replies wait; the rest is to be fed again after finish() or
  // after the replies are written. Once closed(), input is discarded.
  std::size_t feed(const char* data, std::size_t n);

  // The outcome of the message end() announced (250 2.0.0 queued as NAME;
  // 451, 452, 554 or 550 with why). Ignored when no message awaits one.
  void finish(const smtpreply& outcome);

  // The owner's timer ran out (no command, or no content inside DATA):
  // 421 4.4.2 and close; a message begun is abandoned. Ignored while
  // awaiting() the owner's outcome: then the client waits for us.
  void timeout();

  // The server stops (SIGTERM): inside DATA the message is abandoned and
  // 421 4.3.2 sent; a command line begun, or an outcome awaited, is
  // finished and answered first; then 421 4.3.2 and close.
  void stop();

  // The connection is gone: a message begun is abandoned. A message that
  // awaits its outcome is still the owner's to commit.
  void disconnected();

  // Replies not yet taken; taking them is the cue to write them, now.
  bool hasreplies() const { return !replies_.empty(); }
  std::string takereplies();

  // After the replies taken last, the connection is to be closed.
  bool closed() const { return closed_; }
  // A message ended and its outcome is not yet given.
  bool awaiting() const { return phase_ == phase::awaiting; }
  // Inside DATA: the timer to run is the one for content.
  bool indata() const { return phase_ == phase::content; }

  // Octets the engine holds: command line, replies, held content bytes.
  std::size_t buffered() const;

 private:
  // fresh: no HELO yet; greeted: no transaction; mail: MAIL taken.
  enum class phase { fresh, greeted, mail, content, awaiting };
  enum class discard { none, toolarge, headertoolarge, loop };

  std::size_t readcommand(const char* data, std::size_t n);
  std::size_t readcontent(const char* data, std::size_t n);
  void pass(std::string_view bytes);
  std::size_t watchheader(std::string_view bytes);
  void dropmessage(discard why);
  static smtpreply refusalfor(discard why);
  void endcontent();

  void command(std::string_view line, bool toolong);
  void ehlo(std::string_view arg, bool extended);
  void mail(std::string_view arg);
  void rcpt(std::string_view arg);
  void data(std::string_view arg);
  void resettransaction();

  // more: not the last line of a multi-line reply.
  void reply(int code, std::string_view text, bool more = false);
  void error(int code, std::string_view text);
  void closewith(int code, std::string_view text);
  void shutdown();

  smtpowner& owner_;
  std::string host_;
  limits limits_;

  phase phase_ = phase::fresh;
  envelope envelope_;
  std::string line_;  // the command line so far, cut at maxline + 1 octets
  bool linetoolong_ = false;
  std::string replies_;
  std::size_t errors_ = 0;
  bool stopping_ = false;
  bool closed_ = false;

  // Inside DATA.
  dotreader dots_;
  bool begun_ = false;  // the owner has a message open
  discard discard_ = discard::none;
  std::int64_t size_ = 0;
  // The header block, as the owner will fold its line breaks.
  bool inheader_ = true;
  bool aftercr_ = false;
  std::size_t column_ = 0;  // octets of the current header line so far
  bool received_ = false;   // the current line's first octets match "Received:"
  std::size_t headersize_ = 0;
  std::size_t receivedcount_ = 0;
};

}  // namespace kx

#endif  // KXPOST_SMTPD_SESSION_H_
