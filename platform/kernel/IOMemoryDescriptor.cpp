// SPDX-License-Identifier: GPL-3.0-or-later
// Backend: one memfd per buffer, mapped shared once for the driver; ranges
// and maps of it refer to that mapping and keep the buffer alive.
#include <IOKit/IOBufferMemoryDescriptor.h>

#include <sys/mman.h>
#include <unistd.h>

OSDefineMetaClassAndAbstractStructors(IOMemoryDescriptor, OSObject)
OSDefineMetaClassAndStructors(IODeviceMemory, IOMemoryDescriptor)
OSDefineMetaClassAndStructors(IOBufferMemoryDescriptor, IODeviceMemory)
OSDefineMetaClassAndStructors(IOMemoryMap, OSObject)

bool IOMemoryDescriptor::initRange(IOMemoryDescriptor* parent, int fd, UInt8* base,
                                   uint64_t offset, IOByteCount length, IODirection direction)
{
    if (parent)
        parent->retain();
    parent_ = parent;
    fd_ = fd;
    base_ = base;
    offset_ = offset;
    length_ = length;
    direction_ = direction;
    return true;
}

void IOMemoryDescriptor::free()
{
    if (parent_)
        parent_->release();
    parent_ = nullptr;
    OSObject::free();
}

IOMemoryMap* IOMemoryDescriptor::map(IOOptionBits options)
{
    (void)options;
    IOMemoryMap* map = OSTypeAlloc(IOMemoryMap);
    if (!map)
        return nullptr;
    retain();
    map->memory_ = this;
    map->address_ = (IOVirtualAddress)base_;
    map->length_ = length_;
    return map;
}

void IOMemoryMap::free()
{
    if (memory_)
        memory_->release();
    memory_ = nullptr;
    OSObject::free();
}

IODeviceMemory* IODeviceMemory::withSubRange(IODeviceMemory* of, IOPhysicalAddress offset,
                                             IOPhysicalLength length)
{
    if (!of || length == 0 || offset > of->getLength() || length > of->getLength() - offset)
        return nullptr;
    IODeviceMemory* range = OSTypeAlloc(IODeviceMemory);
    if (range)
        range->initRange(of, of->platformFileDescriptor(), of->base() + offset,
                         of->platformFileOffset() + offset, (IOByteCount)length, of->getDirection());
    return range;
}

IOBufferMemoryDescriptor* IOBufferMemoryDescriptor::withCapacity(vm_size_t capacity,
                                                                 IODirection direction,
                                                                 bool contiguous)
{
    (void)contiguous;
    if (capacity == 0)
        return nullptr;
    int fd = memfd_create("skervalin-buffer", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* base = MAP_FAILED;
    if (ftruncate(fd, (off_t)capacity) == 0)
        base = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    IOBufferMemoryDescriptor* buffer = base == MAP_FAILED ? nullptr : OSTypeAlloc(IOBufferMemoryDescriptor);
    if (!buffer) {
        if (base != MAP_FAILED)
            munmap(base, capacity);
        close(fd);
        return nullptr;
    }
    buffer->initRange(nullptr, fd, static_cast<UInt8*>(base), 0, capacity, direction);
    return buffer;
}

void IOBufferMemoryDescriptor::free()
{
    if (base())
        munmap(base(), getLength());
    if (platformFileDescriptor() >= 0)
        close(platformFileDescriptor());
    IODeviceMemory::free();
}
