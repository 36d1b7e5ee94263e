/*
 * Holds SIGINT, SIGTERM and SIGHUP blocked and lets them through only inside pselect in wait. They
 * are restored on destruction. arrived_ records the first one and stays set.
 */
#include "interrupts.h"

#include <sys/select.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace {

// The signal's only job is to make the wait return with EINTR.
void wakeup(int) {}

void setaction(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, old);
}

}  // namespace

interrupts::interrupts() {
  sigemptyset(&heldback_);
  for (int sig : caught) sigaddset(&heldback_, sig);
  // startmask_ is kept both for the pselect wait and to restore the mask in the destructor.
  sigprocmask(SIG_BLOCK, &heldback_, &startmask_);
  for (std::size_t i = 0; i < std::size(caught); ++i) {
    setaction(caught[i], wakeup, &startactions_[i]);
    // Installing wakeup first fills startactions_ with the old action. A signal found ignored is
    // then set back to SIG_IGN.
    if (startactions_[i].sa_handler == SIG_IGN) setaction(caught[i], SIG_IGN, nullptr);
  }
  for (std::size_t i = 0; i < std::size(ignored); ++i) setaction(ignored[i], SIG_IGN, &startignored_[i]);
}

interrupts::~interrupts() {
  // Unblock first, while the harmless handler still catches what is pending.
  sigprocmask(SIG_SETMASK, &startmask_, nullptr);
  for (std::size_t i = 0; i < std::size(caught); ++i) sigaction(caught[i], &startactions_[i], nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &startignored_[i], nullptr);
}

bool interrupts::pending() {
  sigset_t waiting;
  sigpending(&waiting);
  // The held-back signals stay pending until unblocked, so sigpending sees them. Once set,
  // arrived_ is never cleared.
  for (int sig : caught) arrived_ = arrived_ || sigismember(&waiting, sig) == 1;
  return arrived_;
}

bool interrupts::wait(int fd, const timespec* timeout) {
  if (pending()) return false;
  fd_set readable;
  FD_ZERO(&readable);
  if (fd >= 0) FD_SET(fd, &readable);
  // pselect swaps in the start mask only for the wait, so a pending signal is delivered inside the
  // call. With fd -1, nfds is 0 and only the timeout or a signal ends it.
  int ready = pselect(fd + 1, fd >= 0 ? &readable : nullptr, nullptr, nullptr, timeout, &startmask_);
  if (ready < 0 && errno == EINTR) arrived_ = true;
  return !arrived_;
}
