// SPDX-License-Identifier: GPL-3.0-or-later
// The messages an interest notification delivers, with the platform's values.
#pragma once

#include <cstdint>

#define iokit_common_msg(message) ((uint32_t)(0xE0000000u | (message)))

#define kIOMessageServiceIsTerminated iokit_common_msg(0x010)
