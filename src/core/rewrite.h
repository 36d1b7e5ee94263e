// Taking records out of FOLDER.BAG, for kxoutbox remove and check --repair.
//
// The index is never edited in place: a power cut in the middle of an edit
// would leave neither the old index nor the new one. The records kept are
// copied, byte for byte, to FOLDER.BAG.new, which is synced and renamed over
// FOLDER.BAG; then OUTBOX.FLD is synced. After a power cut the outbox holds
// the old index or the new one, whole. Message files of the records taken
// out are removed only after that (by the caller, once commit() succeeded),
// so that at worst they stay behind as orphans.
//
// All of it happens under the lock appenders take, held through the one
// descriptor the records are read through: fcntl locks belong to the
// process and file, and closing any other descriptor of FOLDER.BAG would
// drop them. An appender that waited for the lock then finds the file it
// locked replaced and opens the new one (appendrecords).
//
// What this cannot cover: a mail client that has the old index open and
// writes its own view of it back, and appenders that do not look again after
// locking (older versions, other hosts sharing the folder).
#ifndef KXPOST_CORE_REWRITE_H_
#define KXPOST_CORE_REWRITE_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "bag.h"
#include "file.h"
#include "interrupts.h"
#include "outboxdir.h"
#include "status.h"

// The name of the index being written; one left behind is a rewrite that
// did not finish, which the next rewrite, or kxoutbox clean, removes.
constexpr std::string_view newbagname = "FOLDER.BAG.new";

class bagrewrite {
 public:
  bagrewrite(const outboxdir& dir, interrupts& signals) : dir_(dir), signals_(signals) {}
  bagrewrite(const bagrewrite&) = delete;
  bagrewrite& operator=(const bagrewrite&) = delete;
  // Releases the lock; a FOLDER.BAG.new of this rewrite that was not put in
  // place is removed.
  ~bagrewrite();

  // Opens FOLDER.BAG, never creating it, and takes its lock. *missing when
  // there is no index: then nothing is locked, and there is nothing to read.
  status lock(bool* missing);

  // Reads every record through the locked descriptor; each one drop()
  // answers true for is left out of the new index. Damaged records are
  // handed over too, and kept unless drop() says otherwise.
  status read(const std::function<bool(const bagentry&)>& drop);
  std::int64_t dropped() const { return dropped_; }

  // Puts the index without the dropped records in place, durably, then
  // releases the lock. Fails of kind nomessage when FOLDER.BAG.new cannot
  // be made the old index's equal (its owner, group and mode), failed or
  // interrupted before the rename (the old index stays, try again), and
  // ioerror when the folder could not be synced after it (the new index is
  // in place but may not survive a power cut: remove no file).
  status commit();

  // Releases the lock, changing nothing.
  void release();

 private:
  status writenew(outfile& out);
  status copy(outfile& out, std::int64_t from, std::int64_t length);

  const outboxdir& dir_;
  interrupts& signals_;
  outfile bag_;
  bool locked_ = false;
  bool made_ = false;                                        // FOLDER.BAG.new is this rewrite's, and not yet in place
  std::vector<std::pair<std::int64_t, std::int64_t>> kept_;  // offset, length
  std::int64_t dropped_ = 0;
};

#endif  // KXPOST_CORE_REWRITE_H_
