// SPDX-License-Identifier: GPL-3.0-or-later
// Memory a device presents, such as a framebuffer's aperture. Here buffer
// memory is device memory too (IOBufferMemoryDescriptor derives from this), so
// a driver can present its own buffer as VRAM.
#pragma once

#include <IOKit/IOMemoryDescriptor.h>

class IODeviceMemory : public IOMemoryDescriptor {
    OSDeclareDefaultStructors(IODeviceMemory)
public:
    // length bytes of `of` from offset: the same file at a further offset. Null
    // when the range is empty or does not lie inside `of`.
    static IODeviceMemory* withSubRange(IODeviceMemory* of, IOPhysicalAddress offset,
                                        IOPhysicalLength length);
};
