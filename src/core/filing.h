// The filing core that every front end shares: one message, or a batch of
// them, into one outbox, all or nothing, as one transaction. A front end
//   1. open()s the account's outbox and its index, FOLDER.BAG (where an
//      open file keeps other programs out, env::openfilesexclude, the index
//      is checked then and opened again for the commit);
//   2. for each message, create()s its file, writes the header block and
//      the body into message() (writeheader and bodycopy of message.h),
//      and says done() with it at the end of its input;
//   3. commit()s: every message file is synced and the outbox synced, so
//      that the messages are durable, names included, before the records
//      that point at them are appended, in one write under the index's
//      lock, and synced;
//   4. on success finish()es: closes the index and marks FOLDER.INI;
//      after any failure abandon()s: takes its message files back out.
// A crash at any moment leaves at worst message files that no record names.
//
// A lone message stays open from create() to commit(), and costs no more
// calls than the steps above. In a batch (kxoutbox import), each message
// but the last is closed when the next is created, with writeback started,
// since thousands of open files would pass the descriptor limit; commit()
// opens each again to sync it.
//
// The destructor is a backstop only: a filing neither committed nor
// abandoned (an early return) takes its files back out as abandon() would,
// silently. It undoes nothing after a commit, or after a failure that left
// a record in the index.
#ifndef KXPOST_CORE_FILING_H_
#define KXPOST_CORE_FILING_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/msginfo.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "core/stop.h"

namespace kx {

class filing {
 public:
  // Told how far the syncs of a commit have come: n of total files synced.
  using progress = std::function<void(std::size_t n, std::size_t total)>;
  // Run with the index's lock held, before the records are appended; a
  // failure stops the commit there and is returned.
  using underlock = std::function<status()>;

  filing(env& system, stopsource& stop) : stop_(stop), dir_(system) {}
  filing(const filing&) = delete;
  filing& operator=(const filing&) = delete;
  ~filing();

  // Opens ACCOUNT/OUTBOX.FLD (as its owner, when run by root: see
  // outboxdir::open) and its FOLDER.BAG, creating the index when missing.
  // Fails as status::kind::nooutbox.
  status open(const std::string& accountpath);

  // Creates the next message's file and sets info.msgname. Fails as
  // status::kind::nomessage.
  status create(msginfo& info);

  // Where the front end writes the message created last.
  outfile& message() { return message_; }

  // The message created last is written whole: its record, dated now (the
  // end of its input), is kept for the commit.
  void done(const msginfo& info);

  // Makes every message done() durable, then appends all their records in
  // one write under the lock. progress, when given, is told after each
  // file is synced; underlock, when given, runs once the lock is held.
  status commit(const progress& progress = {}, const underlock& underlock = {});

  // The messages done() so far.
  std::size_t count() const { return count_; }

  // After `why` failed: removes the message files made, unless a record
  // could not be taken back out of the index (the files must then stay, so
  // that no record names a missing file). Returns the failure to report,
  // extended by what the clean-up did or could not do.
  status abandon(const status& why);

  // After a commit: closes the index and marks FOLDER.INI. A failed close is
  // returned for the front end to show, but the messages are filed: undoing
  // a durable record that other runs may already have appended after would
  // be worse, and a caller that retried would send the mail twice.
  status finish();

 private:
  enum class state { open, committed, abandoned, recordkept };

  status putaside();
  status syncall(const progress& progress);
  status stillwanted();
  void removefiles(status* why);

  stopsource& stop_;
  outboxdir dir_;
  outfile bag_;
  outfile message_;
  std::vector<std::string> names_;  // message files made, in order
  std::size_t count_ = 0;           // of them, the ones done()
  std::string records_;             // the records of the messages done(), not yet appended
  state state_ = state::open;
};

}  // namespace kx

#endif  // KXPOST_CORE_FILING_H_
