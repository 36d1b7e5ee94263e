// The filing core that every front end shares: one message into one outbox,
// all or nothing. A front end
//   1. open()s the account's outbox and its index, FOLDER.BAG;
//   2. create()s the message file;
//   3. writes the header block and the body into message() (writeheader
//      and copybody of message.h);
//   4. commit()s: the message file is synced and closed and the outbox
//      synced, so that the message is durable, name included, before the
//      record that points at it is appended and synced;
//   5. on success finish()es: closes the index and marks FOLDER.INI;
//      after any failure abandon()s: takes its message file back out.
// A crash at any moment leaves at worst a message file that no record names.
//
// A batch (kxoutbox import) files many messages with one commit: after
// writing each message it put()s it (writeback started, file closed, record
// kept in memory), and at the end commitall() syncs every file, the outbox
// once, and appends all records in one write. abandon() then removes every
// file the batch made.
#ifndef KXPOST_CORE_FILING_H_
#define KXPOST_CORE_FILING_H_

#include <cstddef>
#include <string>
#include <vector>

#include "file.h"
#include "interrupts.h"
#include "msginfo.h"
#include "outboxdir.h"
#include "status.h"

class filing {
 public:
  explicit filing(interrupts& signals) : signals_(signals) {}
  filing(const filing&) = delete;
  filing& operator=(const filing&) = delete;

  // Opens ACCOUNT/OUTBOX.FLD (as its owner, when run by root: see
  // outboxdir::open) and its FOLDER.BAG, creating the index when missing.
  status open(const std::string& accountpath);

  // Creates the message file and sets info.msgname.
  status create(msginfo& info);

  // Where the front end writes the message.
  outfile& message() { return message_; }

  // Makes the message durable, then appends its record, dated now (the end
  // of input), under the index's lock.
  status commit(const msginfo& info);

  // In a batch, instead of commit(): starts writing the message to disk,
  // closes it (thousands of open files would pass the descriptor limit) and
  // keeps its record, dated now.
  status put(const msginfo& info);
  // Makes every message put() durable, then appends all their records in
  // one write under the lock.
  status commitall();
  // The messages put() so far.
  std::size_t count() const { return names_.size(); }

  // After `why` failed: removes the message files made, unless a record
  // could not be taken back out of the index (the files must then stay, so
  // that no record names a missing file). Returns the failure to report,
  // extended by what the clean-up did or could not do.
  status abandon(const status& why);

  // After a commit: closes the index and marks FOLDER.INI. A failed close is
  // returned for the front end to show, but the message is filed: undoing a
  // durable record that other runs may already have appended after would be
  // worse, and a caller that retried would send the mail twice.
  status finish();

 private:
  interrupts& signals_;
  outboxdir dir_;
  outfile bag_;
  outfile message_;
  std::vector<std::string> names_;  // message files made, in order
  std::string records_;             // a batch's records, not yet appended

  status stillwanted();
};

#endif  // KXPOST_CORE_FILING_H_
