// SPDX-License-Identifier: GPL-3.0-or-later
// memfd-backed buffers, their sub-ranges and maps, seen as another process
// sees them: through the file descriptor.
#include <IOKit/IOBufferMemoryDescriptor.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kPage = 4096;

// What the host does with a descriptor it receives: map its range of the file.
struct ForeignMapping {
    explicit ForeignMapping(const IOMemoryDescriptor* memory)
        : length(memory->getLength())
    {
        address = mmap(nullptr, length, PROT_READ, MAP_SHARED, memory->platformFileDescriptor(),
                       (off_t)memory->platformFileOffset());
    }
    ~ForeignMapping()
    {
        if (address != MAP_FAILED)
            munmap(address, length);
    }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(address); }
    size_t length;
    void* address;
};

} // namespace

TEST(BufferMemory, IsSharedThroughItsFile)
{
    IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(3 * kPage, kIODirectionInOut);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getLength(), 3 * kPage);
    EXPECT_EQ(buffer->platformFileOffset(), 0u);
    EXPECT_EQ(buffer->getDirection(), kIODirectionInOut);

    IOMemoryMap* map = buffer->map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getLength(), 3 * kPage);
    auto* driverView = reinterpret_cast<uint8_t*>(map->getVirtualAddress());
    EXPECT_EQ(driverView, buffer->getBytesNoCopy());
    driverView[0] = 0x11;
    driverView[3 * kPage - 1] = 0x22;

    ForeignMapping host(buffer);
    ASSERT_NE(host.address, MAP_FAILED);
    EXPECT_EQ(host.bytes()[0], 0x11);
    EXPECT_EQ(host.bytes()[3 * kPage - 1], 0x22);
    EXPECT_EQ(host.bytes()[kPage], 0); // zero-filled

    buffer->release(); // the map keeps it alive
    driverView[1] = 0x33;
    EXPECT_EQ(host.bytes()[1], 0x33);
    map->release();
}

TEST(BufferMemory, EmptyCapacityIsRefused)
{
    EXPECT_EQ(IOBufferMemoryDescriptor::withCapacity(0, kIODirectionInOut), nullptr);
}

TEST(DeviceMemory, SubRangeIsTheSameFileAtAnOffset)
{
    IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(4 * kPage, kIODirectionInOut);
    ASSERT_NE(buffer, nullptr);
    static_cast<uint8_t*>(buffer->getBytesNoCopy())[kPage + 5] = 0x5A;

    IODeviceMemory* range = IODeviceMemory::withSubRange(buffer, kPage, 2 * kPage);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->platformFileDescriptor(), buffer->platformFileDescriptor());
    EXPECT_EQ(range->platformFileOffset(), kPage);
    EXPECT_EQ(range->getLength(), 2 * kPage);

    buffer->release(); // the range keeps the buffer and its file alive
    IOMemoryMap* map = range->map();
    EXPECT_EQ(reinterpret_cast<uint8_t*>(map->getVirtualAddress())[5], 0x5A);
    ForeignMapping host(range);
    ASSERT_NE(host.address, MAP_FAILED);
    EXPECT_EQ(host.bytes()[5], 0x5A);
    map->release();
    range->release();
}

TEST(DeviceMemory, RangesOutsideTheMemoryAreRefused)
{
    IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withCapacity(2 * kPage, kIODirectionInOut);
    ASSERT_NE(buffer, nullptr);
    struct Case {
        uint64_t offset, length;
    } cases[] = {
        {0, 2 * kPage + 1},
        {kPage, kPage + 1},
        {2 * kPage + 1, 1},
        {0, 0},
        {1, UINT64_MAX}, // offset + length wraps
        {UINT64_MAX, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(IODeviceMemory::withSubRange(buffer, c.offset, c.length), nullptr);
    }
    EXPECT_EQ(IODeviceMemory::withSubRange(nullptr, 0, 1), nullptr);

    IODeviceMemory* whole = IODeviceMemory::withSubRange(buffer, 0, 2 * kPage);
    EXPECT_NE(whole, nullptr);
    whole->release();
    buffer->release();
}
