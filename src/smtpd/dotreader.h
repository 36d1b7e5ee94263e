// The content of an SMTP DATA command, read as it arrives: the dot-stuffing
// taken out and the end found, every other byte passed on as received.
//
// The content ends only at CR LF "." CR LF, where the CR LF that ended the
// DATA line counts as the first (so "." CR LF at once is an empty message).
// A line that starts with "." after a CR LF loses that "."; a "." next to a
// lone CR or LF keeps it, since a client that sends such breaks did not
// stuff: "\n.\r\n", "\r\n.\n" and their kin are content, the same "." line
// a server that folds bare line breaks stores. Ending anywhere else is the
// mismatch SMTP smuggling uses to slip a second message past a relay.
//
// Holds at most the two bytes "." CR between calls, so the content leaves
// in views of the caller's own input, whatever the message's size.
#ifndef KXPOST_SMTPD_DOTREADER_H_
#define KXPOST_SMTPD_DOTREADER_H_

#include <cstddef>
#include <string_view>

namespace kx {

class dotreader {
 public:
  // What one call of next() took: used bytes of its input, and the content
  // they stand for (a view of the input, or of bytes held from the call
  // before), possibly empty.
  struct piece {
    std::size_t used = 0;
    std::string_view content;
  };

  // Takes a prefix of in, at least one byte unless in is empty or the end
  // was found already, and never past the end of the content: the bytes
  // after the final CR LF are the next command's. Call again with the rest
  // until in is used up or ended().
  piece next(std::string_view in);

  // The final "." CR LF has been taken.
  bool ended() const { return state_ == state::ended; }

  // Bytes held back between calls: the "." or "." CR whose meaning the next
  // byte decides.
  std::size_t held() const;

  // Ready for the next message, as just after a DATA line.
  void reset() { state_ = state::linestart; }

 private:
  enum class state {
    linestart,  // after CR LF: a "." here may be stuffing or the end
    dot,        // after CR LF "."
    dotcr,      // after CR LF "." CR
    cr,         // after any other CR: a LF next makes a line start
    mid,        // anywhere else in a line
    ended,
  };

  piece resolveheld(std::string_view in);

  state state_ = state::linestart;
};

}  // namespace kx

#endif  // KXPOST_SMTPD_DOTREADER_H_
