// SPDX-License-Identifier: GPL-3.0-or-later
// The driver client library: one thin wrapper per request of the driver's
// user-client connection. It keeps no state; the caller opens the connection
// (type 0 on the service FindSkervalinFramebufferDriver returns) and closes it.
#pragma once

#include "SkervalinDriverInterface.h"

#include <IOKit/IOKitLib.h>

#include <cstdint>

// The driver's service, 0 when it is not loaded.
io_service_t FindSkervalinFramebufferDriver(void);

IOReturn SkervalinFramebufferDriverEnableFramebuffer(io_connect_t connect, int32_t mode);
IOReturn SkervalinFramebufferDriverDisableFramebuffer(io_connect_t connect);
// 0 when the selected framebuffer is off, else the number of its mode.
IOReturn SkervalinFramebufferDriverCheckFramebufferState(io_connect_t connect);
IOReturn SkervalinFramebufferDriverUpdateMemory(io_connect_t connect);
// The number of modes, in the status word.
IOReturn SkervalinFramebufferDriverGetModeCount(io_connect_t connect);
// `index` runs from 1 to the mode count; the record is untouched on failure.
IOReturn SkervalinFramebufferDriverGetModeInfo(io_connect_t connect, int32_t index,
                                               SkervalinFramebufferModeInfo* info);
// A failed query reads as 0, 0, hidden.
void SkervalinFramebufferDriverGetCursorState(io_connect_t connect, int32_t* x, int32_t* y,
                                              bool* visible);

// The selected framebuffer's cursor image size, 0 x 0 before the first
// image or when the query fails; the map call below asks the same.
void SkervalinFramebufferDriverGetCursorResolution(io_connect_t connect, int32_t* width, int32_t* height);

// The map functions return null and a length of 0 when the mapping failed.
unsigned char* SkervalinFramebufferDriverMapCursor(io_connect_t connect, uint32_t* length,
                                                   int32_t* width, int32_t* height);
void SkervalinFramebufferDriverUnmapCursor(io_connect_t connect, unsigned char* address);
unsigned char* SkervalinFramebufferDriverMapFramebuffer(io_connect_t connect, uint32_t* length);
void SkervalinFramebufferDriverUnmapFramebuffer(io_connect_t connect, unsigned char* address);

// Cursor changes of the selected framebuffer arrive at `port` as calls of
// `callback` with `reference` and one argument word (a
// SkervalinCursorNotification). False when another connection has them.
bool SkervalinFramebufferDriverEnableCursorEvents(io_connect_t connect, mach_port_t port,
                                                  IOAsyncCallback callback, void* reference);
bool SkervalinFramebufferDriverDisableCursorEvents(io_connect_t connect);

// The selected framebuffer's frame counter, mapped read-only; null when the
// driver has none (one that predates it) or the mapping is too short.
const SkervalinFrameCounter* SkervalinFramebufferDriverMapFrameCounter(io_connect_t connect);
void SkervalinFramebufferDriverUnmapFrameCounter(io_connect_t connect,
                                                 const SkervalinFrameCounter* counter);
// Whether the display system makes the selected framebuffer's display a
// monitor of the user's own desktop, as its frame counter says; false
// without a counter.
bool SkervalinFramebufferDriverExtendsDesktop(io_connect_t connect);
// Every advance of a frame counter sends a result without a callback to
// `port`; MACH_PORT_NULL stops them. False when the driver refuses.
bool SkervalinFramebufferDriverSetFramePort(io_connect_t connect, mach_port_t port);

// Sends a DriverCommand given as its words; the driver takes count 8 only.
IOReturn SkervalinCall(io_connect_t connect, const uint64_t* command, int32_t count);
