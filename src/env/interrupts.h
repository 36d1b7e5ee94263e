// Signals that end a run early. While an interrupts object lives, SIGINT,
// SIGTERM and SIGHUP are held back: the run learns of them while it waits
// (for input or for a lock: a signal that arrives ends the wait at once) and
// between pieces of work, when it asks pending(). Either way it learns of
// them at a point where it can still take its message file back out, and
// no wait lasts longer than the signal takes to arrive. Signals that were
// ignored when the run started stay ignored. SIGPIPE and SIGXFSZ are
// ignored outright, so a closed pipe or a file-size limit shows up as a
// write error and is handled as one.
#ifndef KXPOST_ENV_INTERRUPTS_H_
#define KXPOST_ENV_INTERRUPTS_H_

#include <signal.h>
#include <time.h>

#include "env.h"

class interrupts {
 public:
  interrupts();
  interrupts(const interrupts&) = delete;
  interrupts& operator=(const interrupts&) = delete;
  ~interrupts();

  // True once one of the three signals has arrived.
  bool pending();
  // The signal that arrived, or 0.
  int signal() const { return arrived_; }

  // Waits until f (or nothing, when f is null) is readable or the timeout
  // (nullptr for none) has passed. Returns false when a signal came instead.
  bool wait(file* f, const timespec* timeout);

 private:
  static constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr int ignored[] = {SIGPIPE, SIGXFSZ};

  sigset_t heldback_;
  sigset_t startmask_;
  struct sigaction startactions_[3];
  struct sigaction startignored_[2];
  // Readable while a held-back signal is pending, so that a wait can watch
  // for signals and its descriptor at once without ever unblocking them.
  // Where there is no signalfd, the wait unblocks them for its own length
  // only, atomically (ppoll), and the handler notes which one came.
  int signalfd_ = -1;
  int arrived_ = 0;
};

#endif  // KXPOST_ENV_INTERRUPTS_H_
