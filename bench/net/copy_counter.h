// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Counts the bytes that memcpy and memmove copy in this process, from any
// library, while counting is on. Copies inside the kernel (write, recv) are
// not seen; each side of the benchmark adds its one kernel copy itself.
void StartCountingCopies();
size_t StopCountingCopies();
