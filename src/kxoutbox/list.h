// kxoutbox list: what is queued, one line per record of FOLDER.BAG, in file
// order, laid out as queue.h lays it out, for people to read (textline.h):
// the recipient and the subject with their encoded words decoded (words.h),
// every field as UTF-8 text with control characters escaped (show.h). On a
// terminal whose width is known, and without --wide, a line wider than the
// terminal has its widest parts cut to fit. A record whose fields cannot
// be told apart (not eleven of them) is not listed: a line on standard
// error says where it is and what is wrong, and listing goes on.
//
// With --json, JSON Lines instead: one object per listed record with every
// field in record order, named as bagfieldnames names them, each byte read
// as Latin-1, then "present" (true or false) and "filed" (the date and time
// as "2026-12-12T16:40:18", or null). Then, for the subject, the recipient
// as shown and the sender's name, "subject_text", "shown_text" and
// "fromname_text" where the text people read differs from the field's
// Latin-1 reading: encoded words decoded, or UTF-8 read as UTF-8. The
// bytes up to "filed" are the same with or without them.
#ifndef KXPOST_KXOUTBOX_LIST_H_
#define KXPOST_KXOUTBOX_LIST_H_

#include "kxoutbox/command.h"

namespace kx {

outcome listcommand(invocation& call);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_LIST_H_
