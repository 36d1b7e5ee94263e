// Signals that end a run early. While an interrupts object lives, SIGINT,
// SIGTERM and SIGHUP are held back: they get through only while the run
// waits (for input or for a lock), and between pieces of work the run asks
// pending(). Either way the run learns of them at a point where it can still
// take its message file back out. Signals that were ignored when the run
// started stay ignored. SIGPIPE and SIGXFSZ are ignored outright, so a closed
// pipe or a file-size limit shows up as a write error and is handled as one.
#ifndef KXPOST_INTERRUPTS_H_
#define KXPOST_INTERRUPTS_H_

#include <signal.h>
#include <time.h>

class interrupts {
 public:
  interrupts();
  interrupts(const interrupts&) = delete;
  interrupts& operator=(const interrupts&) = delete;
  ~interrupts();

  // True once one of the three signals has arrived.
  bool pending();

  // Waits until fd (or nothing, when fd is -1) is readable or the timeout
  // (nullptr for none) has passed. Returns false when a signal came instead.
  bool wait(int fd, const timespec* timeout);

 private:
  static constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr int ignored[] = {SIGPIPE, SIGXFSZ};

  sigset_t heldback_;
  sigset_t startmask_;
  struct sigaction startactions_[3];
  struct sigaction startignored_[2];
  bool arrived_ = false;
};

#endif  // KXPOST_INTERRUPTS_H_
