// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-off of one stripe job between the thread that calls a striped
// coder and the coder's worker. Both sides block while they wait, so a worker
// with nothing to do costs nothing, and a job starts as soon as it is posted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CoderHandOff {
public:
  // Caller: the job fields are written; the worker may start.
  void post();
  // Caller: blocks until the worker has finished the posted job. The job's
  // results are visible to the caller once it returns.
  void waitDone();

  // Worker: blocks until a job is posted (true) or the coder is going (false).
  bool waitForJob();
  // Worker: the posted job is finished.
  void done();

  // Once, from the coder's destructor: the worker's wait ends with false.
  void quit();

  // True from post until done.
  bool busy() const { return busy_.load(std::memory_order_acquire); }
  // How often the worker's wait has returned, for the tests that show it
  // does not wake without work.
  uint64_t workerWakeups() const { return wakeups_.load(std::memory_order_relaxed); }

private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable finished_;
  std::atomic<bool> busy_{false};
  bool quitting_ = false;
  std::atomic<uint64_t> wakeups_{0};
};
