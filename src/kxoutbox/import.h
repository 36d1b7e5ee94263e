// kxoutbox import: a backlog to migrate, the output of a mail merge or a
// patch series, queued in one run with one commit for the batch.
//
//   kxoutbox import [--from "Name <address>"] [--dry-run] [--progress | --quiet]
//                   ACCOUNT [FILE ...]
//
// Each FILE is an mbox (separators as mbox.h reads them) or a single
// standard message; with no FILE, an mbox on standard input ("-" names
// standard input too). Every message is read as `kxsendmail -t -i` reads
// one (importer.h) and filed as such a run files it, and the whole batch is
// committed at once: every message file written and closed, then each
// synced, the outbox synced once, and all records appended in one write
// under FOLDER.BAG's lock and synced once. All or nothing: a message that
// cannot be filed, a failed read or write, a full disk or a signal before
// the records are durable leave the outbox as it was found. Once they are
// durable the run exits 0 whatever follows: a caller that saw a failure
// would retry and send the mail twice. The sender is the message's From
// field, what it lacks from --from, else the configured sender
// (kxsendmail's configuration); with no sender at all the message is
// refused. --dry-run reads and checks every message, names each that would
// be refused, and files none.
//
// Standard output gets the number of messages filed, alone. On a terminal,
// or with --progress, one updating line on standard error follows reading,
// writing and syncing, and a last line gives the time taken; --quiet leaves
// both out.
#ifndef KXPOST_KXOUTBOX_IMPORT_H_
#define KXPOST_KXOUTBOX_IMPORT_H_

#include "kxoutbox/command.h"

namespace kx {

outcome importcommand(invocation& call);

// The account kxsendmail's configuration names: KXPOST_ACCOUNT, then the
// user's and the system's configuration files, with "~/" expanded. Fails as
// configuration, naming the places looked at, when none names one.
outcome configuredaccount(env& system, std::string* account);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_IMPORT_H_
