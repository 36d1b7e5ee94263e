// kxoutbox check: what is wrong in an outbox, one line each, for a person
// to read after a crash or before a clean:
//
//   damaged record 5 (byte 512): no CR LF at the end
//   missing SZ4Q7W2K: named by record 3, not in the outbox
//   duplicate SZ4Q7W2K: named by records 3 and 9
//   orphan SZ0A1B2C: named by no record, 2d3h old
//   stray NOTES.TXT: a regular file, neither a message file nor FOLDER.BAG or FOLDER.INI
//
// Records in file order first (what is wrong with each, as faultsinwords
// says it; missing and duplicate names only for records whose fields can be
// told apart), then orphans and strays, each by name. A message file is a
// regular file named "SZ" and six characters; an orphan is one that no
// record names, where a damaged record counts as naming every name it
// holds anywhere, as clean counts it. Names are shown with control bytes
// escaped.
#ifndef KXPOST_KXOUTBOX_CHECK_H_
#define KXPOST_KXOUTBOX_CHECK_H_

#include "kxoutbox/command.h"

namespace kx {

outcome checkcommand(invocation& call);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_CHECK_H_
