// An mbox, read one message at a time. A line that begins "From " separates
// messages only at the start of the input or right after an empty line;
// that empty line belongs to the separator, not to the message before it,
// as does an empty line that ends the input. Lines that begin with one or
// more ">" and then "From " lose one ">" (mboxrd quoting). Input that does
// not begin with "From " is one standard message, passed on as it is.
//
// Text comes through a crlfreader, so a CR LF pair is one LF, as for every
// other front end. Memory stays the same whatever the messages: lines are
// passed on in pieces, never held whole.
#ifndef KXPOST_KXOUTBOX_MBOX_H_
#define KXPOST_KXOUTBOX_MBOX_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "status.h"
#include "textmode.h"

class mboxreader {
 public:
  explicit mboxreader(crlfreader& in) : in_(in) {}

  // Moves to the next message, past its "From " line; *more is false when
  // the input holds no more messages. What is left of the current message
  // is skipped.
  status nextmessage(bool* more);

  // The next piece of the current message: part of a line, or the rest of
  // a line with its LF. Empty at the end of the message. Valid until the
  // next call.
  status piece(std::string_view* text);

 private:
  enum class where {
    before,     // nothing read yet
    linestart,  // at the start of a line of the message
    inline_,    // inside a line, passing the input on
    atfrom,     // the message ended at a separator; its From line is next
    atend,      // the input ended
  };

  status ensure();
  status takeline();
  status skipline();

  crlfreader& in_;
  where at_ = where::before;
  bool mbox_ = false;
  // What was read at the start of this line and is still to be passed on,
  // in this order: an empty line held before it, its ">", and as much of
  // "From " as followed them.
  bool heldempty_ = false;  // may yet turn out part of a separator
  bool emptyout_ = false;   // the held empty line turned out a line of the message
  std::uint64_t quotes_ = 0;
  std::string from_;
  std::string piece_;  // the last piece made here rather than read
};

#endif  // KXPOST_KXOUTBOX_MBOX_H_
