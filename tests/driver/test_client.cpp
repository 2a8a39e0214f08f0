// SPDX-License-Identifier: GPL-3.0-or-later
// The user client: argument shapes, status-word answers, memory for type,
// cursor registration, and the end of a connection.
#include "DriverHarness.h"

#include <IOKit/IORegistry.h>

TEST_F(DriverTest, WrongShapesAreRefusedBeforeTheDriverSeesThem)
{
    struct Case {
        const char* what;
        uint32_t selector;
        size_t scalarsIn;
        uint32_t scalarsOut, structureOut, structureIn;
    } cases[] = {
        {"Call with 7 scalars", kSelectorCall, 7, 0, 0, 0},
        {"Call with 9 scalars", kSelectorCall, 9, 0, 0, 0},
        {"GetModeInfo into 39 bytes", kSelectorGetModeInfo, 1, 0, 39, 0},
        {"GetModeInfo into 41 bytes", kSelectorGetModeInfo, 1, 0, 41, 0},
        {"GetModeInfo without a mode", kSelectorGetModeInfo, 0, 0, 40, 0},
        {"StartFramebuffer without a mode", kSelectorStartFramebuffer, 0, 0, 0, 0},
        {"StartFramebuffer with a structure", kSelectorStartFramebuffer, 1, 0, 0, 8},
        {"StopFramebuffer with a scalar", kSelectorStopFramebuffer, 1, 0, 0, 0},
        {"GetCursorState with 2 outputs", kSelectorGetCursorState, 0, 2, 0, 0},
        {"GetCursorResolution with 3 outputs", kSelectorGetCursorResolution, 0, 3, 0, 0},
        {"EnableCursorEvents with 1 scalar", kSelectorEnableCursorEvents, 1, 0, 0, 0},
    };
    load();
    Connection& c = open();
    takeLog();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A command that would clear the table, if it ran.
        std::vector<uint64_t> scalars(k.scalarsIn, 0);
        if (!scalars.empty())
            scalars[0] = ClearModes;
        Reply reply = c.call(k.selector, scalars, k.scalarsOut, k.structureOut, k.structureIn);
        EXPECT_EQ(reply.status, kIOReturnBadArgument);
        EXPECT_EQ(reply.scalars[0], 0xAAAAAAAAAAAAAAAAull);
    }
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(c.modeCount(), 3);
    EXPECT_EQ(c.state(), 0);
    EXPECT_EQ(c.enableCursorEvents(), kIOReturnSuccess); // no refused call registered it
}

TEST_F(DriverTest, SelectorsBeyondTheTableAreUnsupported)
{
    load();
    Connection& c = open();
    for (uint32_t selector : {11u, 12u, 0xFFFFFFFFu})
        EXPECT_EQ(c.call(selector).status, kIOReturnUnsupported) << selector;
}

TEST_F(DriverTest, StateAndCountTravelInTheStatusWord)
{
    load();
    Connection& c = open();
    EXPECT_EQ(c.modeCount(), 3);
    EXPECT_EQ(c.state(), 0);
    EXPECT_EQ(c.start(3), kIOReturnSuccess);
    EXPECT_EQ(c.state(), 3);
    EXPECT_EQ(c.call(kSelectorUpdateMemory).status, kIOReturnSuccess);
    EXPECT_EQ(c.stop(), kIOReturnSuccess);
    EXPECT_EQ(c.state(), 0);
}

TEST_F(DriverTest, ConnectAndDisconnectAnswerTheirErrors)
{
    load();
    Connection& c = open();
    EXPECT_EQ(c.stop(), kIOReturnNotOpen);
    EXPECT_EQ(c.start(0), kIOReturnBadArgument);
    EXPECT_EQ(c.start(4), kIOReturnBadArgument);
    EXPECT_EQ(c.state(), 0);
    EXPECT_EQ(c.start(2), kIOReturnSuccess);
    EXPECT_TRUE(logged("SkervalinFrameBuffer: mode is now 2\n"));
    EXPECT_EQ(c.start(1), kIOReturnStillOpen);
    EXPECT_EQ(c.state(), 2);
    EXPECT_EQ(display.changed.size(), 1u); // only the connect that happened
}

TEST_F(DriverTest, MemoryTypesOfTheSelectedFramebuffer)
{
    load();
    Connection& c = open();
    IOMemoryDescriptor* memory = nullptr;
    // Before the display system enabled the controller there is no memory.
    EXPECT_EQ(c.memory(kSkervalinMemoryPixels, &memory), kIOReturnError);
    EXPECT_EQ(c.memory(kSkervalinMemoryCursor, &memory), kIOReturnError);
    EXPECT_EQ(memory, nullptr);

    ASSERT_EQ(fb(0)->open(), kIOReturnSuccess);
    struct Case {
        UInt32 type;
        IOReturn status;
        IOByteCount length;
    } cases[] = {
        {kSkervalinMemoryPixels, kIOReturnSuccess, 45883392},
        {kSkervalinMemoryCursor, kIOReturnSuccess, kSkervalinCursorMemorySize},
        {kSkervalinMemoryFrameCounter, kIOReturnSuccess, kSkervalinFrameCounterMemorySize},
        {3, kIOReturnError, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        memory = nullptr;
        EXPECT_EQ(c.memory(k.type, &memory), k.status);
        if (k.status != kIOReturnSuccess) {
            EXPECT_EQ(memory, nullptr);
            continue;
        }
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->getLength(), k.length);
        HostMapping host(memory);
        EXPECT_TRUE(host.ok());
        // Each answer carries a reference of the caller's own.
        const int held = memory->getRetainCount();
        IOMemoryDescriptor* again = nullptr;
        ASSERT_EQ(c.memory(k.type, &again), kIOReturnSuccess);
        EXPECT_EQ(again, memory);
        EXPECT_EQ(memory->getRetainCount(), held + 1);
        again->release();
        memory->release();
    }

    // Another selection, another framebuffer: framebuffer 1 was never enabled.
    c.command(SelectFramebuffer, 1);
    EXPECT_EQ(c.memory(kSkervalinMemoryPixels, &memory), kIOReturnError);
}

TEST_F(DriverTest, PixelMemoryReachesTheHostAsTheDisplayDrawsIt)
{
    load();
    Connection& c = open();
    ASSERT_EQ(fb(0)->open(), kIOReturnSuccess);
    ASSERT_EQ(c.start(1), kIOReturnSuccess); // 640 x 480
    IODeviceMemory* aperture = fb(0)->getApertureRange(kIOFBSystemAperture);
    ASSERT_NE(aperture, nullptr);
    IOMemoryMap* drawing = aperture->map();
    auto* pixels = reinterpret_cast<UInt32*>(drawing->getVirtualAddress());
    const size_t stride = (640 * 4 + 32) / 4;
    pixels[479 * stride + 639] = 0x00FF8040;

    IOMemoryDescriptor* memory = nullptr;
    ASSERT_EQ(c.memory(kSkervalinMemoryPixels, &memory), kIOReturnSuccess);
    HostMapping host(memory);
    ASSERT_TRUE(host.ok());
    UInt32 seen;
    memcpy(&seen, host.bytes() + (479 * stride + 639) * 4, 4);
    EXPECT_EQ(seen, 0x00FF8040u);
    memory->release();
    drawing->release();
    aperture->release();
}

TEST_F(DriverTest, OnlyOneConnectionAtATimeReceivesCursorEvents)
{
    load();
    Connection& first = open();
    Connection& second = open();
    EXPECT_EQ(first.disableCursorEvents(), kIOReturnNotAttached);
    EXPECT_EQ(first.enableCursorEvents(), kIOReturnSuccess);
    EXPECT_EQ(first.enableCursorEvents(), kIOReturnBusy);
    EXPECT_EQ(second.enableCursorEvents(), kIOReturnBusy);
    EXPECT_EQ(second.disableCursorEvents(), kIOReturnNotAttached);
    EXPECT_EQ(first.disableCursorEvents(), kIOReturnSuccess);
    EXPECT_EQ(second.enableCursorEvents(), kIOReturnSuccess);
}

TEST_F(DriverTest, EndOfAConnectionReleasesItsDisplayAndCursor)
{
    for (bool died : {false, true}) {
        SCOPED_TRACE(died ? "clientDied" : "clientClose");
        load();
        Connection& host = open();
        Connection& next = open();
        host.command(SelectFramebuffer, 1);
        ASSERT_EQ(host.start(2), kIOReturnSuccess);
        ASSERT_EQ(host.enableCursorEvents(), kIOReturnSuccess);
        display.changed.clear();

        EXPECT_EQ(died ? host.died() : host.close(), kIOReturnSuccess);
        EXPECT_EQ(next.state(), 0); // framebuffer 1, still selected, is disconnected
        EXPECT_EQ(display.changed, std::vector<IOFramebuffer*>{fb(1)});
        EXPECT_EQ(next.enableCursorEvents(), kIOReturnSuccess);
        EXPECT_TRUE(host.client()->isInactive());
        EXPECT_EQ(host.client()->getProvider(), nullptr);
        EXPECT_EQ(host.client()->getRetainCount(), 1); // only the platform's reference is left
        service->terminate();
        service = nullptr;
        display.changed.clear();
    }
}

TEST_F(DriverTest, AConnectionStopsOnlyWhatItStarted)
{
    load();
    Connection& first = open();
    Connection& second = open();
    ASSERT_EQ(first.start(1), kIOReturnSuccess);
    ASSERT_EQ(second.stop(), kIOReturnSuccess);
    // first's disconnect fails, so it still counts the display as its own...
    EXPECT_EQ(first.stop(), kIOReturnNotOpen);
    ASSERT_EQ(second.start(3), kIOReturnSuccess);
    // ...and closing it disconnects the display selected now.
    first.close();
    EXPECT_EQ(second.state(), 0);

    // A connection that never connected leaves the display alone.
    ASSERT_EQ(second.start(3), kIOReturnSuccess);
    Connection& third = open();
    third.close();
    EXPECT_EQ(second.state(), 3);
}

TEST_F(DriverTest, AUserClientNeedsTheServiceAsProvider)
{
    load();
    OSObject* object = OSMetaClass::allocClassWithName("SkervalinDriver_client");
    IOUserClient* client = OSDynamicCast(IOUserClient, object);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->initWithTask(nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(client->start(fb(0)));
    EXPECT_FALSE(client->start(IOService::getResourceService()));
    EXPECT_TRUE(client->start(service));
    client->release();
}
