// SPDX-License-Identifier: GPL-3.0-or-later
// A range of memory that can be mapped into the driver or handed to a task.
//
// All memory here is a memfd mapped shared, so a range can reach another
// process. Seam for the platform: to map a descriptor into the host, send
// platformFileDescriptor() with SCM_RIGHTS and let the host mmap getLength()
// bytes at platformFileOffset() (a multiple of the page size for the ranges
// the driver hands out). The descriptor owns nothing the receiver must close.
#pragma once

#include <IOKit/IOTypes.h>
#include <libkern/c++/OSObject.h>

class IOMemoryMap;

class IOMemoryDescriptor : public OSObject {
    OSDeclareAbstractStructors(IOMemoryDescriptor)
public:
    IOByteCount getLength() const { return length_; }
    IODirection getDirection() const { return direction_; }

    // The backing memfd, valid while this descriptor lives.
    int platformFileDescriptor() const { return fd_; }
    // Where the range starts in that file.
    uint64_t platformFileOffset() const { return offset_; }

    // The range in the driver's address space; the caller releases the map.
    IOMemoryMap* map(IOOptionBits options = 0);

protected:
    // A range of the memory of `parent` (retained), or of the file itself
    // when parent is null.
    bool initRange(IOMemoryDescriptor* parent, int fd, UInt8* base, uint64_t offset,
                   IOByteCount length, IODirection direction);
    void free() override;

    UInt8* base() const { return base_; }

private:
    IOMemoryDescriptor* parent_ = nullptr;
    int fd_ = -1;
    UInt8* base_ = nullptr; // start of the range in this process
    uint64_t offset_ = 0;
    IOByteCount length_ = 0;
    IODirection direction_ = kIODirectionNone;
};

// A mapping of a descriptor in the driver's address space; it keeps the
// descriptor alive.
class IOMemoryMap : public OSObject {
    OSDeclareDefaultStructors(IOMemoryMap)
public:
    IOVirtualAddress getVirtualAddress() const { return address_; }
    IOVirtualAddress getAddress() const { return address_; }
    IOByteCount getLength() const { return length_; }
    IOMemoryDescriptor* getMemoryDescriptor() const { return memory_; }

protected:
    void free() override;

private:
    friend class IOMemoryDescriptor;
    IOMemoryDescriptor* memory_ = nullptr;
    IOVirtualAddress address_ = 0;
    IOByteCount length_ = 0;
};
