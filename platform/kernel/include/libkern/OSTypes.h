// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's fixed-width integer names, as driver code spells them.
#pragma once

#include <cstdint>

typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef int8_t SInt8;
typedef int16_t SInt16;
typedef int32_t SInt32;
typedef int64_t SInt64;
