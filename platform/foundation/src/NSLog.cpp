// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/NSLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// A line repeated faster than this many times a second is written this many
// times, then counted: a peer that makes the same line thousands of times a
// second must not fill the disk. The count follows as one line of its own
// once the second is over or another line comes.
constexpr uint64_t kRepeatsShownPerSecond = 5;
constexpr int64_t kRepeatWindowNs = 1000000000;

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string Prefix() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char prefix[160];
  int length = snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d] ", stamp, now.tv_nsec / 1000000,
                        program_invocation_short_name, getpid());
  return std::string(prefix, std::min<size_t>(length, sizeof prefix - 1));
}

// One write keeps lines from several threads or processes whole.
void WriteLine(const std::string& text) {
  std::string line = Prefix() + text;
  if (line.back() != '\n') line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= n;
  }
}

struct Repeats {
  std::mutex mutex;
  std::string last;        // the text of the last line asked for
  int64_t windowStart = 0;  // when its current second began
  uint64_t inWindow = 0;    // times it came in that second
  uint64_t unshown = 0;     // of those, the ones not written

  // With the mutex held.
  void writeCount() {
    if (unshown == 0) return;
    WriteLine("Last message repeated " + std::to_string(unshown) + " more times");
    unshown = 0;
  }
};

Repeats& TheRepeats() {
  // Never destroyed: threads may still log while the process exits.
  static Repeats* repeats = [] {
    auto* made = new Repeats;
    atexit([] {
      std::lock_guard lock(TheRepeats().mutex);
      TheRepeats().writeCount();
    });
    return made;
  }();
  return *repeats;
}

}  // namespace

void NSLog(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    text.resize(size_t(length) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(length));
  }
  va_end(again);

  Repeats& repeats = TheRepeats();
  std::lock_guard lock(repeats.mutex);
  const int64_t now = MonotonicNs();
  if (text == repeats.last && now - repeats.windowStart < kRepeatWindowNs) {
    if (++repeats.inWindow > kRepeatsShownPerSecond) {
      ++repeats.unshown;
      return;
    }
  } else {
    repeats.writeCount();
    repeats.windowStart = now;
    repeats.inWindow = 1;
    repeats.last = text;
  }
  WriteLine(text);
}
