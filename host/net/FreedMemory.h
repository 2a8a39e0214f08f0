// SPDX-License-Identifier: GPL-3.0-or-later
// Giving memory back to the system after a burst. glibc keeps what is freed
// for later allocations, and after freeing large blocks it even raises the
// size below which it stops handing them back: a flood of big messages, or a
// viewer that piled up megabytes before it went, would leave the host that
// large for the rest of its life.
#pragma once

#include <cstdint>

// What counts as large: a received message of this size, or this much left
// unsent by a viewer that goes.
inline constexpr uint64_t kLargeMessageBytes = uint64_t(1) << 20;

// Main thread. Trims the allocator's free memory a little later (after the
// callers' buffers are gone), at most once for many calls close together.
void ReturnFreedMemory();
