// SPDX-License-Identifier: GPL-3.0-or-later
// What a process of a test holds, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Resident memory of a process in bytes, 0 when it cannot be read.
uint64_t ResidentBytes(pid_t pid);
// Its open file descriptors, 0 when they cannot be read.
size_t OpenDescriptors(pid_t pid);

#ifdef SKERVALIN_SANITIZED
// AddressSanitizer keeps freed blocks back (its quarantine, up to 256 MiB),
// so resident memory grows with what was freed; only its leak check counts.
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif
