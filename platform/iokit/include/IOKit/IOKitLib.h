// SPDX-License-Identifier: GPL-3.0-or-later
// User-space IOKit: the calls a program makes to find a driver's service, open
// a user-client connection to it, call its external methods, map its memory and
// receive its asynchronous results. Same names and argument lists as the
// platform's, served by platformd over a Unix socket.
#pragma once

#include <IOKit/IOReturn.h>

#include <cstddef>
#include <cstdint>

typedef uint32_t mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef mach_port_t task_port_t;
typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;
typedef uint32_t IOOptionBits;
typedef char io_name_t[128];

#define MACH_PORT_NULL ((mach_port_t)0)
#define IO_OBJECT_NULL ((io_object_t)0)

// The default main port; the only one there is.
extern const mach_port_t kIOMasterPortDefault;
#define kIOMainPortDefault kIOMasterPortDefault

// The calling task. Memory maps into and out of this task only.
mach_port_t mach_task_self(void);

// Mapping options. Mappings are always read-only: the memory is the driver's.
enum {
    kIOMapAnywhere = 0x00000001,
    kIOMapReadOnly = 0x00001000,
};

// The matching dictionary made by IOServiceMatching; opaque.
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFDictionary* CFDictionaryRef;

// A matching dictionary for services of the class `name`, or null.
CFMutableDictionaryRef IOServiceMatching(const char* name);

// The first registered service the dictionary matches, or IO_OBJECT_NULL when
// there is none (also when platformd cannot be reached). Consumes `matching`.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);

kern_return_t IOObjectRelease(io_object_t object);

// Opens a user-client connection of `type` to `service` for `owningTask`
// (this task).
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);

// Closes the connection; its mappings go with it.
kern_return_t IOServiceClose(io_connect_t connect);

// Calls external method `selector`. *outputCnt and *outputStructCnt give the
// room on entry and what the method produced on return; on failure they and
// the buffers stay untouched.
kern_return_t IOConnectCallMethod(mach_port_t connection, uint32_t selector,
                                  const uint64_t* input, uint32_t inputCnt,
                                  const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt,
                                  void* outputStruct, size_t* outputStructCnt);

kern_return_t IOConnectCallScalarMethod(mach_port_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt,
                                        uint64_t* output, uint32_t* outputCnt);

// Maps memory of `memoryType` read-only into this task. Needs kIOMapAnywhere.
// The mapping stays valid until it is unmapped or the connection is closed,
// also when platformd goes away.
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                 IOOptionBits options);

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress);

// Asynchronous results. The argument array holds `numArgs` argument words.
typedef void (*IOAsyncCallback)(void* refcon, IOReturn result, void** args, uint32_t numArgs);

typedef struct IONotificationPort* IONotificationPortRef;

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Inside a callback the port goes once dispatching has returned.
void IONotificationPortDestroy(IONotificationPortRef notify);
mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify);

// Where a run loop watches the port: the descriptor turns readable when
// results wait or a service of an interest on the port has terminated, and
// dispatching calls their callbacks on the calling thread without blocking.
// (The stand-in for the port's run-loop source.)
int IONotificationPortGetFileDescriptor(IONotificationPortRef notify);
void IONotificationPortDispatchPending(IONotificationPortRef notify);

// Interest in a service's state. The one interest there is, general
// interest, hears kIOMessageServiceIsTerminated (IOKit/IOMessage.h) once,
// when platformd goes away (stopped, killed, crashed): every service goes
// with it. The callback runs while the port is dispatched; it may release the
// notification or destroy the port. IOObjectRelease ends the interest.
#define kIOGeneralInterest "IOGeneralInterest"
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, uint32_t messageType,
                                          void* messageArgument);
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort, io_service_t service,
                                               const io_name_t interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification);

// Sends the connection's asynchronous results of `type` to `port`
// (MACH_PORT_NULL removes it).
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);
