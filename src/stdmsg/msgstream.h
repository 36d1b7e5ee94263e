// A standard message (RFC 5322) as it streams by, in blocks fed from
// anywhere: standard input for kxsendmail, one message's slice of an mbox
// for an import. The header block is collected whole, since its fields are
// needed together and it is small; the body is stored as it comes, in
// constant memory, through the body copy every front end uses (message.h).
//
// Line breaks are what the message writer folds: a LF, a CR, or a CR and
// the LF right after it, even when a block ends between the two.
#ifndef KXPOST_STDMSG_MSGSTREAM_H_
#define KXPOST_STDMSG_MSGSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/message.h"
#include "core/msginfo.h"
#include "core/status.h"
#include "core/textmode.h"

namespace kx {

// The header block, from the front of the message. It ends at the first
// empty line (which belongs to it), or at the first line that is neither a
// field ("name:", a blank allowed before the colon) nor a continuation line
// (one that starts with a blank or a tab after a field): that line starts
// the body, so a message without any header is all body. A first line that
// starts "From " is an mbox separator and is skipped.
class headerblock {
 public:
  // Longer header blocks are refused: a header is held in memory whole.
  static constexpr std::size_t maxsize = std::size_t{1} << 20;
  // A field name longer than a line may be (RFC 5322's 998 characters) is
  // taken for body text, so that a long first body line is never held.
  static constexpr std::size_t maxname = 998;

  // Takes the header block's bytes from the front of text and sets *taken to
  // how many it took: all of text while the block goes on. Once ended(),
  // the body starts with bodystart() and then text[*taken...]. Fails, as
  // refused, when the block outgrows maxsize.
  status feed(std::string_view text, std::size_t* taken);
  // The input ended: what is held is the last header line, or the body's
  // first line when it was not a field.
  void finish();
  bool ended() const { return ended_; }

  // The fields in order, each line ended by a LF, continuation lines as
  // they came: no mbox line, no empty line, no body line.
  const std::string& fields() const { return fields_; }
  // The bytes of the body's first line that came in earlier blocks, before
  // it could be told from a field; as they were fed.
  const std::string& bodystart() const { return bodystart_; }

 private:
  enum class state { linestart, name, afterspace, value, mboxline, emptycr };

  // Each takes bytes of text from *at on, as far as its state goes, and
  // advances *at past them.
  void startline(std::string_view text, std::size_t* at);
  void takename(std::string_view text, std::size_t* at);
  status takevalue(std::string_view text, std::size_t* at);
  void skipline(std::string_view text, std::size_t* at);
  // Ends a line at the break text[*at], a CR's LF included when it is there.
  void endline(std::string_view text, std::size_t* at);
  // The current line, begun at linebegin_ or in an earlier block, is body.
  void startbody();

  state state_ = state::linestart;
  bool firstline_ = true;
  bool infield_ = false;       // a field came before: a blank starts a continuation
  bool aftercr_ = false;       // a line ended with a CR at the end of the last block
  std::size_t linebegin_ = 0;  // where the current line began in this block; npos: earlier
  std::string line_;           // the current line so far, as fed
  std::size_t carried_ = 0;    // how much of line_ came in earlier blocks
  std::string fields_;
  std::string bodystart_;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

// Where a standard message's bytes come from, a block at a time: standard
// input for kxsendmail, one message of an mbox for the import.
class messagesource {
 public:
  virtual ~messagesource() = default;
  // Sets *block to decoded bytes not yet consumed, reading on when none are
  // left; empty at the end of the message.
  virtual status fill(std::string_view* block) = 0;
  virtual void consume(std::size_t n) = 0;
  // Pushes the rest of the message into body, until it or the body ends.
  virtual status pushrest(bodysink& body) = 0;
};

// A reader's input as a message source: the body goes through pushbody,
// decoded as it is folded.
class readersource : public messagesource {
 public:
  explicit readersource(crlfreader& in) : in_(in) {}
  status fill(std::string_view* block) override;
  void consume(std::size_t n) override { in_.consume(n); }
  status pushrest(bodysink& body) override { return pushbody(in_, body); }

 private:
  crlfreader& in_;
};

// Reads from in until the header block ends.
status readhead(messagesource& in, headerblock& head);

// Feeds message the body, from where the header block ended, to the end of
// the input or of the body (a message filed with dotends). The message
// writes its own header block (filing::begin's form: kxpost's header
// lines, the kept fields, and the empty line that ends the block) first.
status writemessage(messagesource& in, const headerblock& head, bodysink& message);

}  // namespace kx

#endif  // KXPOST_STDMSG_MSGSTREAM_H_
