/*
 * A stopflag keeps the first reason under its mutex and wakes every thread waiting on its
 * condition variable, which waits until a stop comes or the timeout passes.
 */
#include "core/stop.h"

#include <chrono>

namespace kx {

void stopflag::request(const std::string& why) {
  {
    std::lock_guard<std::mutex> held(lock_);
    // Later requests return here, so the first why is kept and waiters are woken once.
    if (requested_.load(std::memory_order_relaxed)) return;
    why_ = why;
    requested_.store(true, std::memory_order_release);
  }
  stopped_.notify_all();
}

std::string stopflag::what() const {
  std::lock_guard<std::mutex> held(lock_);
  return why_;
}

bool stopflag::wait(file* f, const timespec* timeout) {
  std::unique_lock<std::mutex> held(lock_);
  auto stopping = [this] { return requested_.load(std::memory_order_relaxed); };
  if (f != nullptr) return !stopping();
  if (timeout == nullptr) {
    stopped_.wait(held, stopping);
    return false;
  }
  const auto length = std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
  // wait_for yields the predicate, true when a stop came, so this returns false then and true on
  // timeout.
  return !stopped_.wait_for(held, length, stopping);
}

}  // namespace kx
