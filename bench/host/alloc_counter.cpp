// SPDX-License-Identifier: GPL-3.0-or-later
// Interposes the allocation functions for the whole process (the executable's
// definitions win over every shared library's) and forwards to the next
// definition: libc's, or a preloaded tracer's such as heaptrack's, which then
// still sees every call.
#include "alloc_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};

inline void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

struct Next {
  void* (*malloc)(size_t);
  void* (*calloc)(size_t, size_t);
  void* (*realloc)(void*, size_t);
  void* (*memalign)(size_t, size_t);
  int (*posix_memalign)(void**, size_t, size_t);
};

// Looking the next definitions up may allocate; until it is done, and on the
// thread doing it, libc serves directly.
std::atomic<const Next*> g_next{nullptr};
thread_local bool t_resolving = false;

const Next* Resolve() {
  if (const Next* next = g_next.load(std::memory_order_acquire)) return next;
  if (t_resolving) return nullptr;
  t_resolving = true;
  static const Next next = {
      reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "malloc")),
      reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc")),
      reinterpret_cast<void* (*)(void*, size_t)>(dlsym(RTLD_NEXT, "realloc")),
      reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "memalign")),
      reinterpret_cast<int (*)(void**, size_t, size_t)>(dlsym(RTLD_NEXT, "posix_memalign")),
  };
  g_next.store(&next, std::memory_order_release);
  t_resolving = false;
  return &next;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  Count();
  const Next* next = Resolve();
  return next ? next->malloc(size) : __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  Count();
  const Next* next = Resolve();
  return next ? next->calloc(count, size) : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
  Count();
  const Next* next = Resolve();
  return next ? next->realloc(block, size) : __libc_realloc(block, size);
}

extern "C" void* memalign(size_t alignment, size_t size) {
  Count();
  const Next* next = Resolve();
  return next ? next->memalign(alignment, size) : __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

extern "C" int posix_memalign(void** result, size_t alignment, size_t size) {
  Count();
  const Next* next = Resolve();
  if (next) return next->posix_memalign(result, alignment, size);
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void StartCountingAllocations() {
  g_allocations = 0;
  g_counting = true;
}

size_t StopCountingAllocations() {
  g_counting = false;
  return g_allocations.load();
}
