// What ends a run early from outside: SIGINT, SIGTERM and SIGHUP on POSIX
// systems, Ctrl-C, Ctrl-Break and closing the console on Windows. While an
// interrupts object lives they are held back: the run learns of them while
// it waits (for input or for a lock: one that arrives ends the wait at
// once) and between pieces of work, when it asks pending(). Either way it
// learns of them at a point where it can still take its message file back
// out, and no wait lasts longer than the event takes to arrive. Signals
// that were ignored when the run started stay ignored. SIGPIPE and SIGXFSZ
// are ignored outright, so a closed pipe or a file-size limit shows up as a
// write error and is handled as one.
//
// A main holds them as its first step, before it fills closed standard
// descriptors (env::holdstandard), so that nothing from outside can kill
// the run in between; only then may a descriptor of this object be opened,
// or it would take a standard descriptor's number. An object made while
// another lives (a subcommand's own, under main's) holds the same
// interruptions and sees one that came before it.
#ifndef KXPOST_ENV_INTERRUPTS_H_
#define KXPOST_ENV_INTERRUPTS_H_

#include <ctime>
#include <memory>
#include <string>

#include "env/env.h"

namespace kx {

class interrupts {
 public:
  // now: ready to wait at once. later: holds them and opens nothing, until
  // watch().
  enum class watching { now, later };
  explicit interrupts(watching when = watching::now);
  interrupts(const interrupts&) = delete;
  interrupts& operator=(const interrupts&) = delete;
  ~interrupts();

  // Opens what a wait watches, where the platform needs a descriptor for
  // it. A wait before it does it first.
  void watch();

  // As if nothing had been held, for a run that turns out to change
  // nothing (a listing): the start's actions come back before its mask, so
  // that what came meanwhile takes its usual course. The object then holds
  // nothing more.
  void letgo();

  // True once one has arrived.
  bool pending();
  // What arrived, in words ("SIGTERM"), or "" while nothing has.
  std::string what() const;

  // Waits until f (or nothing, when f is null) is readable or the timeout
  // (nullptr for none) has passed. Returns false when an interruption came
  // instead.
  bool wait(file* f, const timespec* timeout);

  // Keeps every interruption held back, and SIGPIPE and SIGXFSZ ignored,
  // until the process exits, even after this object is gone: for a run
  // whose job is done and durable, which nothing from outside may then end
  // with a failure status. What arrives from here on is dropped at exit.
  void holduntilexit();

 private:
  struct held;  // the platform's own state
  std::unique_ptr<held> held_;
};

}  // namespace kx

#endif  // KXPOST_ENV_INTERRUPTS_H_
