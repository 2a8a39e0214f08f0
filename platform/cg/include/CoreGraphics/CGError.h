// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

typedef int32_t CGError;

enum : CGError {
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001,
    kCGErrorInvalidConnection = 1002, // the display system cannot be reached
    kCGErrorCannotComplete = 1004,
    kCGErrorNotImplemented = 1006,
    kCGErrorRangeCheck = 1007,
    kCGErrorNoneAvailable = 1011,
};
