// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoderHandOff.h"

// Passes one job at a time through busy_: post sets it and wakes the worker, done clears it and
// wakes the caller. Both flags change under the mutex, so no notify falls between a wait's test
// and its sleep.
void CoderHandOff::post() {
  {
    std::lock_guard lock(mutex_);
    busy_.store(true, std::memory_order_release);
  }
  posted_.notify_one();
}

void CoderHandOff::waitDone() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return !busy_.load(std::memory_order_relaxed); });
}

bool CoderHandOff::waitForJob() {
  std::unique_lock lock(mutex_);
  posted_.wait(lock, [this] { return quitting_ || busy_.load(std::memory_order_relaxed); });
  wakeups_.fetch_add(1, std::memory_order_relaxed);
  // Quitting wins over a job posted but not yet taken.
  return !quitting_;
}

void CoderHandOff::done() {
  {
    std::lock_guard lock(mutex_);
    busy_.store(false, std::memory_order_release);
  }
  finished_.notify_one();
}

void CoderHandOff::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  posted_.notify_one();
}
