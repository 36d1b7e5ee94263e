// The message file: a header block the tool composes itself, then the body
// as read, with every line break folded to one and stored as CR LF. The
// count of characters written (a line break counting 1) accumulates in
// msginfo::size.
//
// The header block, in this order (LF standing for the stored CR LF):
//   From: <fromname> <<fromaddr>>LF     adds 9 + the two lengths
//   To: <toname> <<toaddr>>LF           when a name is known: adds what it
//                                       writes; name and address lose any
//                                       line break of their own
//   To: <toaddr>LF                      otherwise: adds 5 + its count
//   Cc: <cc>LF                          only when present: adds 5 + its count
//   Bcc: <bcc>LF                        only when present: adds 6 + its count
//   Subject: <subject>LF                adds 10 + its count
//   X-mailer: Tandu Korvex 1.1LF        adds 27
//   <otherfields>                       a front end's own: adds its count
// Values are held without a line end (msginfo): each line gets its own
// here, counting 1, so that no header line runs into the next. A value that
// ends in a CR of its own makes one line break with it, not two; a lone CR
// before that, in a To, Cc, Bcc or Subject value, is written as a blank.
#ifndef KXPOST_CORE_MESSAGE_H_
#define KXPOST_CORE_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/msginfo.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "core/textmode.h"

namespace kx {

// Writes text with its line breaks folded and stored as CR LF; *count gets
// the characters written, a line break counting 1.
status fprintfold(outfile& out, std::string_view text, std::int64_t* count);

// Writes the header block and adds its count to info.size.
status writeheader(outfile& out, msginfo& info);

// The folded body on its way to the file, for every front end. Each time
// writebackstep more bytes have been written, the disk is asked to start
// writing them back: it then works while the rest is still being read and
// folded, and the final sync has little left to wait for. Asking for less
// at a time costs more (every request interrupts the storage device) and
// gains nothing; a message shorter than this is written once and synced.
constexpr std::size_t writebackstep = std::size_t{4} * 1024 * 1024;

class bodywriter {
 public:
  explicit bodywriter(outfile& out) : out_(out) {}
  status store(const char* data, std::size_t n);

 private:
  outfile& out_;
  std::size_t unhinted_ = 0;  // written since the last writeback request
};

// Room for the folded form of a block of n bytes (2 n, and 2 for a CR held
// at its end), grown as the reader's blocks grow, in powers of two so that
// uneven reads do not grow it each time. Left unset: only what a message
// fills is touched.
class foldroom {
 public:
  char* atleast(std::size_t n);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Where a body's blocks go, a block at a time, as its input comes: a
// bodycopy, or a message of a filing.
class bodysink {
 public:
  virtual ~bodysink() = default;
  // A block decoded already (crlfreader::data(), an mbox's pieces).
  virtual status feed(std::string_view text) = 0;
  // A block as read (crlfreader::fillraw()), decoded as it is folded.
  virtual status feedraw(std::string_view raw) = 0;
  // Once ended, the rest of the input is not the body's.
  virtual bool ended() const = 0;
};

// The body on its way to the message file, for every front end: each block
// decoded, folded and stored as CR LF in one pass. With dotends (sendmail
// without -i or -oi), a line holding a single dot ends the message: neither
// it nor what follows is stored. A dot that is the input's last byte, after
// a line break, is such a line too. The rule is applied to the blocks as
// they come, decoded or not: a CR and a LF both end a line either way.
class bodycopy final : public bodysink {
 public:
  explicit bodycopy(outfile& out, bool dotends = false) : writer_(out), dotends_(dotends) {}

  status feed(std::string_view text) override { return take(text, false); }
  status feedraw(std::string_view raw) override { return take(raw, true); }
  bool ended() const override { return ended_; }
  // The input ended: stores the line break of a CR still held back.
  status finish();
  // The characters written so far, a line break counting 1. 64 bits so
  // that bodies over 2 GiB are counted right.
  std::int64_t size() const { return size_; }

 private:
  status take(std::string_view text, bool raw);
  // Where in text a lone-dot line starts (and sets ended_), or where a dot
  // that may start one is text's last byte (and sets dotheld_); else
  // text.size().
  std::size_t findend(std::string_view text);
  status store(std::string_view text, bool raw);

  bodywriter writer_;
  bool dotends_;
  folder folder_;
  foldroom room_;
  bool linestart_ = true;  // the last byte stored ended a line
  bool dotheld_ = false;   // a dot at a line's start ended the last text
  bool ended_ = false;
  std::int64_t size_ = 0;
};

// Pushes the rest of in into body: what in holds decoded already, then the
// input's blocks as read, until the input or the body ends. A reader that
// pulls its input feeds a body that is pushed.
status pushbody(crlfreader& in, bodysink& body);

// pushbody, then finishes the body.
status copybody(crlfreader& in, bodycopy& body);

// Creates the message file inside the outbox with a fresh name: "SZ" and six
// random characters from 0-9 and A-Z, set in info.msgname. Creation is
// exclusive (it never follows a link, and an existing file is never
// appended to); a name that exists is tried again with another one. It gets
// the outbox's group and filemode() (outboxdir::giveaccess). Fails, as
// nomessage, with "cant open file [path]: reason" when no name can be
// created.
status createmessage(const outboxdir& dir, msginfo& info, outfile* file);

}  // namespace kx

#endif  // KXPOST_CORE_MESSAGE_H_
