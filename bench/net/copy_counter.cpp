// SPDX-License-Identifier: GPL-3.0-or-later
// Interposes memcpy and memmove for the whole process (the executable's
// definitions win over libc's for every shared library), forwarding to
// glibc's checked variants, which reach its own implementations directly.
// Built with -fno-builtin so that nothing here becomes a call to itself.
#include "copy_counter.h"

#include <atomic>

extern "C" void* __memcpy_chk(void* dst, const void* src, size_t n, size_t dstlen);
extern "C" void* __memmove_chk(void* dst, const void* src, size_t n, size_t dstlen);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_copied{0};

inline void Count(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_copied.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  Count(n);
  return __memcpy_chk(dst, src, n, static_cast<size_t>(-1));
}

extern "C" void* memmove(void* dst, const void* src, size_t n) {
  Count(n);
  return __memmove_chk(dst, src, n, static_cast<size_t>(-1));
}

void StartCountingCopies() {
  g_copied = 0;
  g_counting = true;
}

size_t StopCountingCopies() {
  g_counting = false;
  return g_copied.load();
}
