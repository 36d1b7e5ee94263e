#include <poll.h>
#include <unistd.h>

#include "env/interrupts.h"
#if defined(KXPOST_HAVE_SIGNALFD) && !defined(KXPOST_PORTABLE)
#include <sys/signalfd.h>
#define KXPOST_USE_SIGNALFD 1
#endif

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "env/posix/env_posix.h"

namespace kx {

namespace {

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int ignored[] = {SIGPIPE, SIGXFSZ};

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

struct interrupts::held {
  sigset_t heldback;
  sigset_t startmask;
  sigset_t waitmask;  // the start's, less the held-back ones, which a wait lets through
  struct sigaction startactions[3];
  struct sigaction startignored[2];
  // Readable while a held-back signal is pending, so that a wait can watch
  // for signals and its descriptor at once without ever unblocking them.
  // Where there is no signalfd, the wait unblocks them for its own length
  // only, atomically (ppoll), and the handler notes which one came.
  int signalfd = -1;
  bool opened = false;  // watch() has run
  int arrived = 0;
  bool untilexit = false;  // the mask and actions outlive the object
  bool released = false;   // letgo() gave them back
};

interrupts::interrupts(watching when) : held_(std::make_unique<held>()) {
  held& h = *held_;
  // A signal ignored at the start is left out of the held-back set: held
  // back, Linux would keep it pending instead of dropping it.
  caughtsignal = 0;
  sigemptyset(&h.heldback);
  for (std::size_t i = 0; i < std::size(caught); ++i) {
    sigaction(caught[i], nullptr, &h.startactions[i]);
    if (h.startactions[i].sa_handler != SIG_IGN) sigaddset(&h.heldback, caught[i]);
  }
  sigprocmask(SIG_BLOCK, &h.heldback, &h.startmask);
  // Under an object that holds them already the start's mask blocks them
  // too: a wait must still let them through.
  h.waitmask = h.startmask;
  for (int sig : caught) {
    if (sigismember(&h.heldback, sig) == 1) sigdelset(&h.waitmask, sig);
  }
  for (int sig : caught) {
    if (sigismember(&h.heldback, sig) == 1) setaction(sig, wakeup, nullptr);
  }
  for (std::size_t i = 0; i < std::size(ignored); ++i) setaction(ignored[i], SIG_IGN, &h.startignored[i]);
  if (when == watching::now) watch();
}

void interrupts::watch() {
  held& h = *held_;
  if (h.opened) return;
  h.opened = true;
#if defined(KXPOST_USE_SIGNALFD)
  h.signalfd = ::signalfd(-1, &h.heldback, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
}

interrupts::~interrupts() {
  held& h = *held_;
  if (h.signalfd >= 0) ::close(h.signalfd);
  if (h.untilexit || h.released) return;
  // Unblock first, while the harmless handler still catches what is pending.
  sigprocmask(SIG_SETMASK, &h.startmask, nullptr);
  for (std::size_t i = 0; i < std::size(caught); ++i) sigaction(caught[i], &h.startactions[i], nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &h.startignored[i], nullptr);
}

bool interrupts::pending() {
  held& h = *held_;
  if (h.arrived != 0) return true;
#if !defined(KXPOST_USE_SIGNALFD)
  if (caughtsignal != 0) {
    h.arrived = caughtsignal;
    return true;
  }
#endif
  sigset_t waiting;
  sigpending(&waiting);
  for (int sig : caught) {
    if (sigismember(&h.heldback, sig) == 1 && sigismember(&waiting, sig) == 1) {
      h.arrived = sig;
      break;
    }
  }
  return h.arrived != 0;
}

bool interrupts::wait(file* f, const timespec* timeout) {
  if (pending()) return false;
  watch();
  held& h = *held_;
  int fd = f != nullptr ? descriptorof(*f) : -1;
#if defined(KXPOST_USE_SIGNALFD)
  pollfd watched[2] = {{h.signalfd, POLLIN, 0}, {fd, POLLIN, 0}};
  int ready = ::poll(watched, 2, millisecondsof(timeout));
#else
  // The held signals are let through for the wait alone: one that comes
  // ends it, and its handler says which.
  pollfd watched[1] = {{fd, POLLIN, 0}};
  int ready = ::ppoll(watched, 1, timeout, &h.waitmask);
#endif
  if (ready < 0 && errno != EINTR) return true;  // let the read or the lock say what is wrong
  return !pending();
}

void interrupts::holduntilexit() { held_->untilexit = true; }

void interrupts::letgo() {
  held& h = *held_;
  if (h.untilexit || h.released) return;
  h.released = true;
  for (std::size_t i = 0; i < std::size(caught); ++i) sigaction(caught[i], &h.startactions[i], nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &h.startignored[i], nullptr);
  sigprocmask(SIG_SETMASK, &h.startmask, nullptr);
}

std::string interrupts::what() const {
  switch (held_->arrived) {
    case 0: return "";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace kx
