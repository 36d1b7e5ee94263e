// kxoutbox remove: takes queued messages back out of an outbox, for a
// message sent by mistake or a wrong import. Every record naming each NAME
// goes from the index, and then the message file:
//
//   removed SZ4Q7W2K: 1 record and its file
//
// All or nothing: a NAME that no record holds and that is no file in the
// outbox either stops the run before anything changes, and so does a NAME
// whose file cannot be looked at. A NAME that no record holds but whose
// file is there (left by a removal cut short by a crash) has only its file
// removed. A NAME is only ever "SZ" and six characters from 0-9 and A-Z.
//
// All of it happens under the lock filing runs append under: the index is
// created when missing, to be locked, and a file no record names is
// removed before that lock is let go (after a rewrite, the lock of the new
// index, taken before it had its name), so that a filing run cannot append
// a record naming it meanwhile. The index is rewritten as bagrewrite does
// it (rewrite.h), and FOLDER.INI is marked afterwards, so that the mail
// client reads the index again. Once the new index is durable the job is
// done: a signal no longer ends the run. The mail client should be
// closed: it may hold the old index and write it back.
#ifndef KXPOST_KXOUTBOX_REMOVE_H_
#define KXPOST_KXOUTBOX_REMOVE_H_

#include "kxoutbox/command.h"

namespace kx {

outcome removecommand(invocation& call);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_REMOVE_H_
