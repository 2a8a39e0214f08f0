// SPDX-License-Identifier: GPL-3.0-or-later
// The media clock: seconds on a clock that never jumps.
#pragma once

#include <time.h>

inline double CACurrentMediaTime()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
