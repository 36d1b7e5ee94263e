#include <windows.h>

#include <atomic>

#include "env/interrupts.h"
#include "env/windows/env_windows.h"

namespace kx {

namespace {

// What the console control handler reaches: the one static of the seam's
// Windows side, set while an interrupts object lives. The handler runs on
// a thread of its own that Windows starts for each event.
struct controlstate {
  ownedhandle arrived;                  // manual reset: set by the first event
  std::atomic<DWORD> event{~DWORD{0}};  // the first event; all ones for none
};
std::atomic<controlstate*> current{nullptr};

// Ctrl-C and Ctrl-Break are taken (TRUE) and end the run at its next wait
// or check. Closing the console, logging off and shutting down end the
// process once the handler returns, so for those the handler does not
// return: the run takes its message file back out and exits meanwhile,
// within the about 5 s Windows allows. Idempotent: a second event changes
// nothing.
BOOL WINAPI oncontrol(DWORD event) {
  controlstate* state = current.load();
  if (state == nullptr) return FALSE;
  DWORD none = ~DWORD{0};
  state->event.compare_exchange_strong(none, event);
  SetEvent(state->arrived.get());
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

DWORD millisecondsof(const timespec* timeout) {
  if (timeout == nullptr) return INFINITE;
  return static_cast<DWORD>(timeout->tv_sec * 1000 + (timeout->tv_nsec + 999999) / 1000000);
}

}  // namespace

struct interrupts::held {
  controlstate state;
  controlstate* outer = nullptr;  // the state of an object that held them before this one
  DWORD arrived = ~DWORD{0};
  bool untilexit = false;
  bool released = false;  // letgo() gave them back
};

// Nothing here is a descriptor a standard stream could lose its number to:
// the event is made at once, and watch() has nothing left to open.
interrupts::interrupts(watching) : held_(std::make_unique<held>()) {
  held& h = *held_;
  h.state.arrived = ownedhandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  h.outer = current.load();
  // An event the outer object took before this one came is this one's too.
  if (h.outer != nullptr && h.outer->event.load() != ~DWORD{0}) {
    h.state.event.store(h.outer->event.load());
    SetEvent(h.state.arrived.get());
  }
  current.store(&h.state);
  // Where Ctrl-C was turned off for the run (a process started in a group
  // of its own), Windows does not call the handler for it: it stays off.
  SetConsoleCtrlHandler(oncontrol, TRUE);
}

void interrupts::watch() {}

interrupts::~interrupts() {
  if (held_->released) return;
  if (held_->untilexit) {
    // The handler goes on catching events, and reading this state, until
    // the process ends: the state must outlive the object, so it is left
    // for the process's end to take back.
    (void)held_.release();
    return;
  }
  // The outer object, if any, takes the events again.
  SetConsoleCtrlHandler(oncontrol, FALSE);
  current.store(held_->outer);
}

void interrupts::holduntilexit() { held_->untilexit = true; }

// An event that came meanwhile ends the process as Windows would have
// ended it without a handler.
void interrupts::letgo() {
  held& h = *held_;
  if (h.untilexit || h.released) return;
  h.released = true;
  SetConsoleCtrlHandler(oncontrol, FALSE);
  current.store(h.outer);
  if (h.state.event.load() != ~DWORD{0}) ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool interrupts::pending() {
  held& h = *held_;
  if (h.arrived == ~DWORD{0}) h.arrived = h.state.event.load();
  return h.arrived != ~DWORD{0};
}

bool interrupts::wait(file* f, const timespec* timeout) {
  if (pending()) return false;
  held& h = *held_;
  HANDLE ready = f != nullptr ? readinessof(*f) : nullptr;
  // A file whose reads cannot be waited for (no reader thread) is read at
  // once: the read itself waits, and an interruption is seen after it.
  if (f != nullptr && ready == nullptr) return true;
  if (!h.state.arrived.valid()) {
    // Without the event (Windows out of handles) the wait is for the file
    // or the timeout alone, and interruptions are looked at after it.
    if (ready != nullptr) return true;
    Sleep(millisecondsof(timeout));
    return !pending();
  }
  HANDLE watched[2] = {h.state.arrived.get(), ready};
  WaitForMultipleObjects(ready != nullptr ? 2 : 1, watched, FALSE, millisecondsof(timeout));
  return !pending();
}

std::string interrupts::what() const {
  switch (held_->arrived) {
    case ~DWORD{0}: return "";
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console being closed";
    case CTRL_LOGOFF_EVENT: return "the user logging off";
    case CTRL_SHUTDOWN_EVENT: return "Windows shutting down";
    default: return "a console event";
  }
}

}  // namespace kx
