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
// drop them. The new index is locked too, before it takes the name, and
// stays locked until finish(): an appender that waited for the lock finds
// the file it locked replaced and opens the new one (lockcurrent), and
// then waits for that lock, so that nothing is appended to the new index
// before the rewrite's caller is done (kxoutbox remove removes a file no
// record names only then, and a record appended meanwhile would name it).
//
// Lines that are not records at all (cut short by a crash, or too long to
// read) can be set aside: they go to FOLDER.BAG.damaged, appended and
// synced before the index loses them, so that the index reads whole again
// and nothing is lost.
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

#include "core/bag.h"
#include "core/file.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "core/stop.h"

namespace kx {

// The name of the index being written; one left behind is a rewrite that
// did not finish, which the next rewrite, or kxoutbox clean, removes.
constexpr std::string_view newbagname = "FOLDER.BAG.new";
// Where lines of the index that are not records are set aside.
constexpr std::string_view damagedname = "FOLDER.BAG.damaged";

class bagrewrite {
 public:
  bagrewrite(const outboxdir& dir, stopsource& stop) : dir_(dir), stop_(stop) {}
  bagrewrite(const bagrewrite&) = delete;
  bagrewrite& operator=(const bagrewrite&) = delete;
  // Releases the lock; a FOLDER.BAG.new of this rewrite that was not put in
  // place is removed.
  ~bagrewrite();

  // Opens FOLDER.BAG and takes its lock (lockcurrent). A missing index is
  // created as openbag does, so that the lock keeps filing runs out
  // whether or not there was one.
  status lock();

  // What becomes of a record read.
  enum class fate { keep, drop, setaside };

  // Reads every record through the locked descriptor; what decide()
  // answers for each is done with it at commit(): kept in the new index,
  // left out of it, or left out and appended to FOLDER.BAG.damaged.
  // Damaged records are handed over too.
  status read(const std::function<fate(const bagentry&)>& decide);
  std::int64_t dropped() const { return dropped_; }
  std::int64_t setaside() const { return static_cast<std::int64_t>(aside_.size()); }

  // Puts the index without the dropped records in place, durably, and
  // releases the old index's lock, keeping the new one's until finish().
  // Fails of kind nomessage when FOLDER.BAG.new (or FOLDER.BAG.damaged)
  // cannot be made the old index's equal (its owner, group and mode) or
  // when the system cannot replace an open index, failed or interrupted
  // before the rename (the old index stays, try again), and ioerror when
  // the folder could not be synced after it (the new index is in place but
  // may not survive a power cut: remove no file). Every failure releases
  // both locks.
  status commit();

  // After commit(): lets go of the new index, its lock and its descriptor.
  status finish();

  // Releases the lock, changing nothing.
  void release();

 private:
  status writenew(outfile& out);
  status writeaside();
  status giveoldaccess(outfile& made);
  status copy(outfile& out, std::int64_t from, std::int64_t length);

  using span = std::pair<std::int64_t, std::int64_t>;  // offset, length

  const outboxdir& dir_;
  stopsource& stop_;
  outfile bag_;
  outfile new_;  // the new index once in place, locked until finish()
  bool locked_ = false;
  bool made_ = false;  // FOLDER.BAG.new is this rewrite's, and not yet in place
  std::vector<span> kept_;
  std::vector<span> aside_;
  std::int64_t dropped_ = 0;
};

}  // namespace kx

#endif  // KXPOST_CORE_REWRITE_H_
