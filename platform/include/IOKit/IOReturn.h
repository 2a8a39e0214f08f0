// SPDX-License-Identifier: GPL-3.0-or-later
// Status codes of the driver connection, with the platform's values, shared by
// the kernel stand-in and the user-space IOKit layer.
#pragma once

#include <cstdint>

typedef int32_t kern_return_t;
typedef kern_return_t IOReturn;

#define KERN_SUCCESS 0
#define iokit_common_err(code) ((IOReturn)(0xE0000000u | (code)))

#define kIOReturnSuccess KERN_SUCCESS
#define kIOReturnError iokit_common_err(0x2bc)
#define kIOReturnNoMemory iokit_common_err(0x2bd)
#define kIOReturnNoResources iokit_common_err(0x2be)
#define kIOReturnBadArgument iokit_common_err(0x2c2)
#define kIOReturnUnsupported iokit_common_err(0x2c7)
#define kIOReturnNotOpen iokit_common_err(0x2cd)
#define kIOReturnStillOpen iokit_common_err(0x2d2)
#define kIOReturnBusy iokit_common_err(0x2d5)
#define kIOReturnNotAttached iokit_common_err(0x2d9)
#define kIOReturnNotPermitted iokit_common_err(0x2e2)
#define kIOReturnNoDevice iokit_common_err(0x2c0)
#define kIOReturnIPCError iokit_common_err(0x2bf)
#define kIOReturnTimeout iokit_common_err(0x2d6)
#define kIOReturnNotFound iokit_common_err(0x2f0)
