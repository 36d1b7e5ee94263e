// kxoutbox list: what is queued, one line per record of FOLDER.BAG, in file
// order:
//
//   ! 2026-12-12 16:40:18     1K  SZ4Q7W2K  Bob Tamber  Lunch?
//
// a mark ("!" when the message file is missing, else a space), the date
// and time with the full year (the fields as they stand when they do not
// read as a date and a time), the size field, the file name, the recipient
// as shown and the subject; control bytes escaped (show.h). Records of the
// mail client's own are listed as they stand. A record whose fields cannot
// be told apart (not eleven of them) is not listed: a line on standard
// error says where it is and what is wrong, and listing goes on.
//
// With --json, JSON Lines instead: one object per listed record with every
// field in record order, named as bagfieldnames names them, each byte read
// as Latin-1, then "present" (true or false) and "filed" (the date and time
// as "2026-12-12T16:40:18", or null).
#ifndef KXPOST_KXOUTBOX_LIST_H_
#define KXPOST_KXOUTBOX_LIST_H_

#include "kxoutbox/command.h"

outcome listcommand(invocation& call);

#endif  // KXPOST_KXOUTBOX_LIST_H_
