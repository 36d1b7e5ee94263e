// One table of file-system cases for every side of the seam: the POSIX side
// on real files, the Windows side on real files under Wine, and the fake
// that the durability tests put in place of both. Where the systems really
// differ, a side says what it does instead (its `behaviour`); anything else
// a side does differently is a fault of that side, and for the fake a fault
// that would let the durability tests prove an order no real system keeps.
#ifndef KXPOST_TESTS_SEAMCONTRACT_H_
#define KXPOST_TESTS_SEAMCONTRACT_H_

#include <functional>
#include <memory>
#include <string>

#include "env/env.h"

namespace kx {

struct seamside {
  std::string name;
  env* system = nullptr;
  // The path of an empty folder named OUTBOX.FLD, fresh for each case.
  std::function<std::string()> freshoutbox;

  // Two handles of one file in one process: fcntl locks belong to the
  // process, so the second handle's trylock succeeds; LockFileEx locks
  // belong to the handle.
  bool lockperprocess = false;
  // What a rename over an existing name answers: 0 where it replaces the
  // file, open or not (POSIX, Windows 10 on NTFS); cannotreplaceopen where
  // the system lacks POSIX rename semantics (Wine), for a closed file too,
  // since the side replaces an index only in the one way that works while
  // it is open.
  syserror renameanswer = 0;
  // Windows deletes a file that is open only when its last handle closes:
  // until then it keeps its name, and its link count.
  bool removewaitsforclose = false;
  // Makes, beside the seam (the seam makes no such things), a folder and a
  // symbolic link in the outbox; null where the side cannot.
  std::function<bool(const std::string& outbox, const std::string& name)> makefolder;
  std::function<bool(const std::string& outbox, const std::string& name, const std::string& target)> makelink;
};

// Runs every case against side, reporting failures through GoogleTest.
void runseamcontract(const seamside& side);

}  // namespace kx

#endif  // KXPOST_TESTS_SEAMCONTRACT_H_
