// kxsmtpd's protocol engine, fed what a client may send. Whatever the bytes:
// every reply is a well-formed reply line; the owner is asked for content
// only inside a message it began, with an envelope that holds a recipient
// and no control or 8-bit byte; the engine holds a bounded buffer; and the
// replies, the actions and whether the session closed are the same whether
// the input arrives at once, byte by byte, or in pieces of random sizes.
//
// The first input byte picks what the owner does and what happens after the
// last byte: whether outcomes come from inside end() or later, small limits
// or the defaults, and then nothing, stop(), timeout() or disconnected().
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzzutil.h"
#include "smtpd/session.h"

using namespace kx;

namespace {

bool plain(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Each reply line: three digits, a blank or a hyphen, printable ASCII, CR
// LF; the lines of a multi-line reply share their code.
void checkreplies(std::string_view replies) {
  std::string_view pending;  // the code of a multi-line reply under way
  while (!replies.empty()) {
    std::size_t end = replies.find("\r\n");
    expect(end != std::string_view::npos, "a reply without CR LF");
    std::string_view line = replies.substr(0, end);
    replies.remove_prefix(end + 2);
    expect(line.size() >= 4, "a reply line too short");
    for (int i = 0; i < 3; ++i) expect(line[i] >= '0' && line[i] <= '9', "a reply code not of digits");
    expect(line[0] >= '2' && line[0] <= '5', "a reply code outside 2xx-5xx");
    expect(line[3] == ' ' || line[3] == '-', "no blank or hyphen after the code");
    expect(plain(line.substr(4)), "a reply text outside printable ASCII");
    expect(pending.empty() || pending == line.substr(0, 3), "a multi-line reply changes its code");
    pending = line[3] == '-' ? line.substr(0, 3) : std::string_view();
  }
  expect(pending.empty(), "a multi-line reply left unfinished");
}

class checkingowner : public smtpowner {
 public:
  explicit checkingowner(bool answerinside) : answerinside_(answerinside) {}

  void attach(smtpsession* session) { session_ = session; }

  std::optional<smtpreply> recipient(std::string& address, const envelope& transaction) override {
    expect(!session_->closed(), "RCPT asked of the owner after close");
    expect(!inmessage_, "RCPT asked of the owner inside a message");
    expect(plain(address) && !address.empty(), "a recipient with a control or 8-bit byte");
    expect(plain(transaction.sender), "a sender with a control or 8-bit byte");
    log_ += "rcpt " + address + "\n";
    if (address[0] == 'x') return smtpreply{550, "5.1.3 <" + address + ">: refused"};
    if (address[0] == 'y') return smtpreply{450, "4.1.1 later"};
    if (address == "Postmaster") address = "postmaster@example.org";
    return std::nullopt;
  }

  std::optional<smtpreply> begin(const envelope& transaction) override {
    expect(!session_->closed(), "a message begun after close");
    expect(!inmessage_, "a message begun inside a message");
    expect(!transaction.recipients.empty(), "a message begun without a recipient");
    expect(plain(transaction.helo), "a HELO name with a control or 8-bit byte");
    log_ += "begin " + transaction.sender + "\n";
    if (transaction.sender == "busy@x") return smtpreply{451, "4.3.0 cannot"};
    inmessage_ = true;
    return std::nullopt;
  }

  void content(std::string_view bytes) override {
    expect(inmessage_, "content outside a message");
    expect(!bytes.empty(), "empty content passed");
    // Pieces in a row are one: how they were cut depends on the input's.
    if (!log_.ends_with("\x01")) log_ += "content ";
    log_.pop_back();
    log_.append(bytes);
    log_ += "\x01";
  }

  void end() override {
    expect(inmessage_, "an end outside a message");
    inmessage_ = false;
    log_ += "end\n";
    if (answerinside_) session_->finish(nextoutcome());
  }

  void abandon(std::string_view why) override {
    expect(inmessage_, "an abandon outside a message");
    inmessage_ = false;
    log_ += "abandon " + std::string(why) + "\n";
  }

  smtpreply nextoutcome() {
    switch (++ended_ % 3) {
      case 0: return {250, "2.0.0 Ok: queued as SZ" + std::to_string(ended_)};
      case 1: return {451, "4.3.0 failed"};
      default: return {554, "5.7.0 <z@z>: not among the recipients\r\nforged"};
    }
  }

  const std::string& log() const { return log_; }

 private:
  bool answerinside_;
  smtpsession* session_ = nullptr;
  bool inmessage_ = false;
  int ended_ = 0;
  std::string log_;
};

struct result {
  std::string replies;
  std::string log;
  bool closed = false;
};

// Runs one session over input, fed in pieces of at most `most` bytes (0:
// all at once) whose sizes seed picks.
result runone(std::uint8_t options, std::string_view input, std::size_t most, std::uint32_t seed) {
  smtpsession::limits limits;
  if ((options & 2) != 0) {
    limits.maxsize = 300;
    limits.maxrecipients = 3;
    limits.maxerrors = 5;
    limits.maxheader = 100;
    limits.maxreceived = 2;
  }
  checkingowner owner((options & 1) != 0);
  smtpsession session(owner, "fuzz.test", limits);
  owner.attach(&session);
  session.greet();
  result out;
  auto take = [&] {
    expect(session.buffered() <= 2 * (smtpsession::maxline + smtpsession::replylimit) + 1024, "buffered too much");
    out.replies += session.takereplies();
  };
  take();
  while (!input.empty()) {
    std::size_t n = most == 0 ? input.size() : std::min(input.size(), 1 + nextpiece(seed, most - 1));
    std::size_t used = session.feed(input.data(), n);
    expect(used <= n, "used more than given");
    expect(used == n || session.awaiting() || session.hasreplies(), "stopped for no reason");
    input.remove_prefix(used);
    take();
    if (session.awaiting()) session.finish(owner.nextoutcome());
  }
  switch ((options >> 2) & 3) {
    case 1: session.stop(); break;
    case 2: session.timeout(); break;
    case 3: session.disconnected(); break;
    default: break;
  }
  if (session.awaiting()) session.finish(owner.nextoutcome());
  take();
  out.log = owner.log();
  out.closed = session.closed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t options = data[0];
  std::string_view input = bytesof(data + 1, size - 1);
  result whole = runone(options, input, 0, 0);
  checkreplies(whole.replies);
  auto same = [&](const result& other, const char* how) {
    expect(other.replies == whole.replies, how);
    expect(other.log == whole.log, how);
    expect(other.closed == whole.closed, how);
  };
  same(runone(options, input, 1, 0), "byte by byte differs from all at once");
  same(runone(options, input, 64, static_cast<std::uint32_t>(size)), "random pieces differ from all at once");
  return 0;
}
