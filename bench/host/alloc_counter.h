// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Counts the heap allocations made in this process, by any thread and any
// library, while counting is on: malloc, calloc, realloc and the aligned
// forms (operator new and av_malloc end in them).
void StartCountingAllocations();
// The number of allocations since StartCountingAllocations; counting stops.
size_t StopCountingAllocations();
