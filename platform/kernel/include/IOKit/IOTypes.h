// SPDX-License-Identifier: GPL-3.0-or-later
// The driver framework's scalar types. Port and task names are plain tokens
// here: the platform hands them to the driver, the driver only stores them and
// passes them back.
#pragma once

#include <IOKit/IOReturn.h>
#include <libkern/OSTypes.h>

#include <cstddef>
#include <cstdint>

typedef UInt32 IOOptionBits;
typedef SInt32 IOFixed;
typedef UInt32 IOItemCount;
typedef SInt32 IOIndex;
typedef UInt32 IOSelect;
typedef size_t IOByteCount;
typedef size_t vm_size_t;
typedef uintptr_t IOVirtualAddress;
typedef UInt64 IOPhysicalAddress;
typedef UInt64 IOPhysicalLength;

// A port name of the platform's asynchronous-notification table (IOAsyncPort).
typedef uint32_t mach_port_t;
#define MACH_PORT_NULL ((mach_port_t)0)

// The task that opened a connection: an opaque token the platform chooses.
typedef struct task* task_t;

typedef UInt64 io_user_reference_t;
typedef UInt64 mach_vm_address_t;

enum { kOSAsyncRef64Count = 8 };
typedef io_user_reference_t OSAsyncReference64[kOSAsyncRef64Count];

enum IODirection : UInt32 {
    kIODirectionNone = 0,
    kIODirectionIn = 1,
    kIODirectionOut = 2,
    kIODirectionOutIn = kIODirectionIn | kIODirectionOut,
    kIODirectionInOut = kIODirectionIn | kIODirectionOut,
};
