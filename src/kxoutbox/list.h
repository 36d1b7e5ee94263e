// kxoutbox list: what is queued, one line per record of FOLDER.BAG, in file
// order, as queue.h writes it. A record whose fields cannot
// be told apart (not eleven of them) is not listed: a line on standard
// error says where it is and what is wrong, and listing goes on.
//
// With --json, JSON Lines instead: one object per listed record with every
// field in record order, named as bagfieldnames names them, each byte read
// as Latin-1, then "present" (true or false) and "filed" (the date and time
// as "2026-12-12T16:40:18", or null).
#ifndef KXPOST_KXOUTBOX_LIST_H_
#define KXPOST_KXOUTBOX_LIST_H_

#include "command.h"

status listcommand(invocation& call);

#endif  // KXPOST_KXOUTBOX_LIST_H_
