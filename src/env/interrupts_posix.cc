#include "interrupts.h"

#include <poll.h>
#include <unistd.h>
#if defined(KXPOST_HAVE_SIGNALFD) && !defined(KXPOST_PORTABLE)
#include <sys/signalfd.h>
#define KXPOST_USE_SIGNALFD 1
#endif

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "env_posix.h"

namespace {

// The signal a ppoll wait let through. A handler can reach nothing else:
// the one static of the seam, set only by the handler and read only after
// the wait it ended.
volatile sig_atomic_t caughtsignal = 0;

// Catches what is still pending when the mask is restored at the end of a
// run that went on to finish its job, and, without signalfd, the signal
// that ends a wait.
void wakeup(int sig) { caughtsignal = sig; }

void setaction(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, old);
}

#if defined(KXPOST_USE_SIGNALFD)
int millisecondsof(const timespec* timeout) {
  if (timeout == nullptr) return -1;
  return static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_nsec + 999999) / 1000000);
}
#endif

}  // namespace

interrupts::interrupts() {
  // A signal ignored at the start is left out of the held-back set: held
  // back, Linux would keep it pending instead of dropping it.
  caughtsignal = 0;
  sigemptyset(&heldback_);
  for (std::size_t i = 0; i < std::size(caught); ++i) {
    sigaction(caught[i], nullptr, &startactions_[i]);
    if (startactions_[i].sa_handler != SIG_IGN) sigaddset(&heldback_, caught[i]);
  }
  sigprocmask(SIG_BLOCK, &heldback_, &startmask_);
  for (int sig : caught) {
    if (sigismember(&heldback_, sig) == 1) setaction(sig, wakeup, nullptr);
  }
  for (std::size_t i = 0; i < std::size(ignored); ++i) setaction(ignored[i], SIG_IGN, &startignored_[i]);
#if defined(KXPOST_USE_SIGNALFD)
  signalfd_ = ::signalfd(-1, &heldback_, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
}

interrupts::~interrupts() {
  if (signalfd_ >= 0) ::close(signalfd_);
  // Unblock first, while the harmless handler still catches what is pending.
  sigprocmask(SIG_SETMASK, &startmask_, nullptr);
  for (std::size_t i = 0; i < std::size(caught); ++i) sigaction(caught[i], &startactions_[i], nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &startignored_[i], nullptr);
}

bool interrupts::pending() {
  if (arrived_ != 0) return true;
#if !defined(KXPOST_USE_SIGNALFD)
  if (caughtsignal != 0) {
    arrived_ = caughtsignal;
    return true;
  }
#endif
  sigset_t waiting;
  sigpending(&waiting);
  for (int sig : caught) {
    if (sigismember(&heldback_, sig) == 1 && sigismember(&waiting, sig) == 1) {
      arrived_ = sig;
      break;
    }
  }
  return arrived_ != 0;
}

bool interrupts::wait(file* f, const timespec* timeout) {
  if (pending()) return false;
  int fd = f != nullptr ? descriptorof(*f) : -1;
#if defined(KXPOST_USE_SIGNALFD)
  pollfd watched[2] = {{signalfd_, POLLIN, 0}, {fd, POLLIN, 0}};
  int ready = ::poll(watched, 2, millisecondsof(timeout));
#else
  // The held signals are let through for the wait alone: one that comes
  // ends it, and its handler says which.
  pollfd watched[1] = {{fd, POLLIN, 0}};
  int ready = ::ppoll(watched, 1, timeout, &startmask_);
#endif
  if (ready < 0 && errno != EINTR) return true;  // let the read or the lock say what is wrong
  return !pending();
}
