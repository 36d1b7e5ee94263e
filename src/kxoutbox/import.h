// kxoutbox import: a backlog to migrate, the output of a mail merge or a
// patch series, queued in one run with one commit for the batch.
//
//   kxoutbox import [--from "Name <address>"] [--dry-run] ACCOUNT [FILE ...]
//
// Each FILE is an mbox or a single standard message; with no FILE, an mbox
// on standard input ("-" names standard input too). Every message is read
// as `kxsendmail -t -i` reads one (importer.h) and filed as such a run files
// it, and the whole batch is committed at once: every message file written
// and closed, then each synced, the outbox synced once, and all records
// appended in one write under FOLDER.BAG's lock and synced once. All or
// nothing: a message that cannot be filed, a failed write, a full disk or a
// signal leave the outbox as it was found. The sender is the message's From
// field, what it lacks from --from, else the configured sender
// (kxsendmail's configuration); with no sender at all the message is
// refused. --dry-run reads and checks every message and files none.
//
// It prints the number of messages filed; on a terminal, a progress line
// on standard error for an import that takes more than a second.
#ifndef KXPOST_KXOUTBOX_IMPORT_H_
#define KXPOST_KXOUTBOX_IMPORT_H_

#include "command.h"

status importcommand(invocation& call);

#endif  // KXPOST_KXOUTBOX_IMPORT_H_
