// SPDX-License-Identifier: GPL-3.0-or-later
// Memory allocated for a driver: a memfd of the capacity, mapped shared into
// the driver, zero-filled.
#pragma once

#include <IOKit/IODeviceMemory.h>

class IOBufferMemoryDescriptor : public IODeviceMemory {
    OSDeclareDefaultStructors(IOBufferMemoryDescriptor)
public:
    // Null when the memory cannot be had. Memory here is always pageable;
    // contiguous is accepted and has no effect.
    static IOBufferMemoryDescriptor* withCapacity(vm_size_t capacity, IODirection direction,
                                                  bool contiguous = false);

    void* getBytesNoCopy() { return base(); }

protected:
    void free() override;
};
