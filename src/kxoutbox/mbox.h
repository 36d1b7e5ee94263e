// An mbox, read one message at a time, with separators as mail tools read
// them. The first line of the input is a separator when it begins "From ".
// A later line is one only right after an empty line, and only when it is
// a whole separator line (isseparator): git format-patch and many other
// writers do not quote a "From " line of a message, so "From the start"
// after an empty line is text. The empty line before a separator belongs
// to it, not to the message before it, as does an empty line that ends the
// input. Lines that begin with one or more ">" and then "From " lose one
// ">" (mboxrd quoting). Input that does not begin with "From " is one
// standard message, passed on as it is.
//
// Text comes through a crlfreader, so a CR LF pair is one LF, as for every
// other front end. Memory stays the same whatever the messages: lines are
// passed on in pieces, never held whole.
#ifndef KXPOST_KXOUTBOX_MBOX_H_
#define KXPOST_KXOUTBOX_MBOX_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "core/textmode.h"

namespace kx {

// Whether line, without its line break, is a separator line:
//
//   From SENDER Www Mmm [ D]D HH:MM[:SS] [ZONE] YYYY [ZONE]
//
// SENDER is one word (an address, "<>", MAILER-DAEMON, a commit id); the
// date is asctime's, with at most one time zone (+0100, -0800, or a name in
// capitals such as UTC) before or after the year. Blanks between the parts
// may be repeated; nothing but blanks may follow.
bool isseparator(std::string_view line);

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
  status readrestofline();
  status skipline();

  crlfreader& in_;
  where at_ = where::before;
  bool mbox_ = false;
  // What was read at the start of this line and is still to be passed on,
  // in this order: an empty line held before it, its ">", and as much of
  // "From " as followed them, or, after an empty line, as much of the line
  // as it takes to tell a separator (up to separatorlimit bytes, without
  // the line break).
  bool heldempty_ = false;  // may yet turn out part of a separator
  bool emptyout_ = false;   // the held empty line turned out a line of the message
  std::uint64_t quotes_ = 0;
  std::string from_;
  std::string piece_;  // the last piece made here rather than read
};

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_MBOX_H_
