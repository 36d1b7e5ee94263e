// kxoutbox clean: removes the message files that a crash left behind, the
// way maildir readers clear tmp/: a file is removed only when it is a
// regular file named "SZ" and six characters, no record of FOLDER.BAG names
// it, and its modification time is older than the limit (--older-than,
// default 36h). Each removal is printed ("removed SZ0A1B2C, 2d3h old"), after
// the lock is let go, so that a slow reader of the output never holds up
// filing runs.
//
// It never races a filing run. Reading a large index must not hold the lock
// (filing runs would time out behind it), so the records are read without
// it first; then clean takes the lock filing runs append under, reads only
// what was appended since, and removes under the lock. A filing run, holding
// the same lock, checks that its message file is still there before it
// appends the record naming it, and fails without appending when it is not.
// So no record ever names a file clean removed, and a file that some record
// names is never removed.
//
// A damaged record counts as naming every name it holds anywhere; a record
// too long to be read stops the clean before anything is removed. With
// --dry-run, the records are read (without the lock), and what would be
// removed is printed ("would remove ..."); nothing is created, locked or
// removed.
#ifndef KXPOST_KXOUTBOX_CLEAN_H_
#define KXPOST_KXOUTBOX_CLEAN_H_

#include "kxoutbox/command.h"

namespace kx {

outcome cleancommand(invocation& call);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_CLEAN_H_
