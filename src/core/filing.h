// The filing core that every front end shares: messages into one outbox,
// all or nothing, as one transaction. A front end
//   1. open()s the account's outbox and its index, FOLDER.BAG (where an
//      open file keeps other programs out, env::openfilesexclude, the index
//      is checked then and opened again for the commit);
//   2. for each message: begin()s it, which creates its file; feed()s it
//      its input block by block, as the input comes (the header block,
//      from the message's fields, goes first, then every block through the
//      one body path); and end()s it at the end of its input;
//   3. commit()s: every message file ended is synced and the outbox synced,
//      so that the messages are durable, names included, before the
//      records that point at them are appended, in one write under the
//      index's lock, and synced;
//   4. close()s with how the run went: after success it closes the index
//      and marks FOLDER.INI; after any failure it takes its message files
//      back out.
// A crash at any moment leaves at worst message files that no record names.
//
// Several messages may be open at once, each fed when its input comes (a
// server receives many at a time). A message is named by the number
// begin() gives it. A lone message stays open from begin() to commit(),
// and costs no more calls than the steps above. In a batch (kxoutbox
// import), a message ended is closed when the next is begun, with
// writeback started, since thousands of open files would pass the
// descriptor limit; commit() opens each again to sync it. A message begun
// and never ended is no part of the commit, and close() takes it out.
//
// The destructor is a backstop only: a filing never closed (an early
// return) takes its files back out as a failed close would, silently. It
// undoes nothing after a commit, or after a failure that left a record in
// the index.
//
// Threads: see stop.h. A filing, and every message of it, is used from one
// thread at a time.
#ifndef KXPOST_CORE_FILING_H_
#define KXPOST_CORE_FILING_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/message.h"
#include "core/msginfo.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/textmode.h"

namespace kx {

class filing {
 public:
  // Told how far the syncs of a commit have come: n of total files synced.
  using progress = std::function<void(std::size_t n, std::size_t total)>;
  // Run with the index's lock held, before the records are appended; a
  // failure stops the commit there and is returned.
  using underlock = std::function<status()>;
  // A message of this transaction, as begin() numbers it.
  using draft = std::size_t;

  // How a message's input is laid out.
  struct form {
    // An empty line ends the header block written (a standard message's
    // does; kxpost's X-mailer line ends its own).
    bool blankline = false;
    // A line holding a single dot ends the body (kxsendmail without -i).
    bool dotends = false;
  };

  filing(env& system, stopsource& stop);
  filing(const filing&) = delete;
  filing& operator=(const filing&) = delete;
  ~filing();

  // Opens ACCOUNT/OUTBOX.FLD (as its owner, when run by root: see
  // outboxdir::open) and its FOLDER.BAG, creating the index when missing.
  // Fails as status::kind::nooutbox.
  status open(const std::string& accountpath);

  // Creates a message's file, named in info.msgname, and sets *d. The
  // message keeps info: its fields may still be filled (info(d)) until
  // the first feed() writes the header block from them. Fails as
  // status::kind::nomessage.
  status begin(msginfo info, const form& how, draft* d);

  // The fields of a message not yet fed.
  msginfo& info(draft d);

  // A block of the message's input, decoded already (CR LF read as one
  // LF); feedraw: as read, decoded as it is folded. The first writes the
  // header block. What comes after a body's end (with dotends) is dropped.
  status feed(draft d, std::string_view text);
  status feedraw(draft d, std::string_view raw);
  // Feeds what in holds, then its blocks as read, until the input or the
  // body ends: the message's input read by a reader that pulls.
  status feedrest(draft d, crlfreader& in);
  // The message as a body sink, fed as feed() feeds it: for a source that
  // pushes its blocks (stdmsg's messagesource).
  bodysink& input(draft d);

  // The message is whole (its size counted, its record dated now, at the
  // end of its input): it waits for the commit.
  status end(draft d);

  // Makes every message ended durable, then appends all their records in
  // one write under the lock. progress, when given, is told after each
  // file is synced; underlock, when given, runs once the lock is held.
  status commit(const progress& progress = {}, const underlock& underlock = {});

  // The messages ended so far.
  std::size_t count() const { return count_; }

  // Ends the transaction. After a commit (outcome ok): closes the index
  // and marks FOLDER.INI; a failed close is returned for the front end to
  // show, but the messages are filed: undoing a durable record that other
  // runs may already have appended after would be worse, and a caller
  // that retried would send the mail twice.
  //
  // After a failure (the outcome): removes the message files made, unless
  // a record could not be taken back out of the index (the files must then
  // stay, so that no record names a missing file). Returns the failure to
  // report, extended by what the clean-up did or could not do.
  status close(const status& outcome);

 private:
  enum class state { open, committed, abandoned, recordkept };
  struct message;

  status putaside();
  status syncall(const progress& progress);
  status stillwanted();
  status abandon(const status& why);
  status finish();
  void removefiles(status* why);
  void removeunended();

  stopsource& stop_;
  outboxdir dir_;
  outfile bag_;
  std::vector<std::unique_ptr<message>> messages_;  // in the order begun
  std::vector<std::string> names_;                  // of the messages ended, in the order ended
  std::size_t count_ = 0;                           // the messages ended
  std::string records_;                             // their records, not yet appended
  state state_ = state::open;
};

}  // namespace kx

#endif  // KXPOST_CORE_FILING_H_
