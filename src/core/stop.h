// What ends filing early: a stop source. Filing asks requested() between
// pieces of work, and waits (for input, for the index's lock) through
// wait(), which ends at once when a stop comes. A stop reaches filing at a
// point where it can still take its message files back out; what becomes of
// a commit already past that point is the front end's to decide.
//
// Two sources exist. A command-line program passes signalstop, over the
// signals its interrupts object holds back, so that a signal ends a wait at
// once and reads as "interrupted by SIGTERM", as it always has. A server
// passes stopflag, which it sets itself, from any thread, when it decides
// to stop (on its own SIGTERM, say).
//
// Threading of a server (kxsmtpd): network I/O runs on one thread (the
// net loop's); commits run on one commit thread, which hands results back
// to the I/O thread with loop::post. A filing object and the messages it
// holds are used from one thread at a time, handed over whole (the I/O
// thread feeds a message, the commit thread commits it), never touched
// from two threads at once. Shared between threads are only the env (its
// calls keep no state between calls) and a stopflag (safe from any
// thread). Filing keeps nothing in statics and reaches no process-wide
// state: no signal mask, no umask, no working directory, no static error
// text.
#ifndef KXPOST_CORE_STOP_H_
#define KXPOST_CORE_STOP_H_

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>

#include "env/env.h"
#include "env/interrupts.h"

namespace kx {

class stopsource {
 public:
  virtual ~stopsource() = default;

  // True once a stop has come.
  virtual bool requested() = 0;
  // Why, in words ("SIGTERM"), for "interrupted by ..."; "" while no stop
  // has come.
  virtual std::string what() const = 0;
  // Waits until f (or nothing, when f is null) is readable or the timeout
  // (nullptr for none) has passed. Returns false when a stop came instead.
  virtual bool wait(file* f, const timespec* timeout) = 0;
};

// A command-line program's stop: the signals its interrupts object holds.
class signalstop final : public stopsource {
 public:
  explicit signalstop(interrupts& signals) : signals_(signals) {}

  bool requested() override { return signals_.pending(); }
  std::string what() const override { return signals_.what(); }
  bool wait(file* f, const timespec* timeout) override { return signals_.wait(f, timeout); }

 private:
  interrupts& signals_;
};

// A server's stop, set by request() from any thread; every wait under way
// on another thread ends at once. It watches no file: a server hands
// filing its input by blocks and never gives it one that waits, so a wait
// with a file returns at once (false once a stop came).
class stopflag final : public stopsource {
 public:
  stopflag() = default;
  stopflag(const stopflag&) = delete;
  stopflag& operator=(const stopflag&) = delete;

  // The first request's why is kept; later ones change nothing.
  void request(const std::string& why);

  bool requested() override { return requested_.load(std::memory_order_acquire); }
  std::string what() const override;
  bool wait(file* f, const timespec* timeout) override;

 private:
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::atomic<bool> requested_{false};
  std::string why_;  // under lock_
};

}  // namespace kx

#endif  // KXPOST_CORE_STOP_H_
