// SPDX-License-Identifier: GPL-3.0-or-later
// The service: start-up from its personality, the mode table and its
// commands, the host's sequences, and requests that address no framebuffer.
#include "DriverHarness.h"

#include <IOKit/IORegistry.h>

#include <cstdio>

namespace {

using Modes = std::vector<std::pair<uint32_t, uint32_t>>;

// The table as the host reads it back: count, then every mode's label and size.
Modes readModes(Connection& c)
{
    Modes modes;
    // The count travels in the return status, so a positive status here is a number of modes and
    // not an error.
    IOReturn count = c.modeCount();
    // Modes are numbered from 1, so the loop includes the count itself. The order of the result is
    // the order of the table, which lets the tests compare whole tables.
    for (uint32_t i = 1; i <= (uint32_t)count; ++i) {
        SkervalinFramebufferModeInfo info;
        EXPECT_EQ(c.modeInfo(i, &info), kIOReturnSuccess);
        char label[32];
        snprintf(label, sizeof label, "%u x %u", info.width, info.height);
        // The label must be built from the stored size in this exact form, so each table read also
        // checks the names.
        EXPECT_STREQ(info.name, label) << "mode " << i;
        modes.emplace_back(info.width, info.height);
    }
    return modes;
}

// A mode's number is its position plus one: 1 is 640 x 480 and 3 is 1920 x 1080. Tests that start
// mode 3 on a fresh service rely on this order.
const Modes kDefaultTable = {{640, 480}, {1400, 900}, {1920, 1080}};

} // namespace

TEST_F(DriverTest, StartsFromItsPersonalityAndCreatesFourDisplays)
{
    load();
    EXPECT_EQ(IORegistry::findService(kSkervalinDriverClassName), service);

    // Two lines from the service, then three for each display. The exact match also fixes the
    // order: one display is initialized and started before the next is created.
    std::vector<std::string> expected = {
        "SkervalinFrameBuffer: start with maximum resolution 3840x2160\n",
        "SkervalinFrameBuffer: Initializing Framebuffer. Unload from this point is impossible.\n",
    };
    for (int i = 0; i < 4; ++i) {
        expected.push_back("SkervalinFrameBuffer: FBINIT\n");
        expected.push_back("SkervalinFrameBuffer: fbuffer retain count: 1\n");
        expected.push_back("SkervalinFrameBuffer: Starting\n");
    }
    EXPECT_EQ(takeLog(), expected);

    const IOServicePMRecord& pm = service->getPMRecord();
    EXPECT_TRUE(pm.initialized);
    EXPECT_EQ(pm.parent, IOService::getResourceService());
    EXPECT_EQ(pm.powerDriver, service);
    ASSERT_EQ(pm.powerStates.size(), 3u);
    EXPECT_EQ(pm.powerStates[2].capabilityFlags, (IOPMPowerFlags)kIOPMDeviceUsable);
    EXPECT_EQ(pm.powerStates[1].inputPowerRequirement, (IOPMPowerFlags)kIOPMPowerOn);
    EXPECT_EQ(pm.currentState, 2);

    std::vector<IOFramebuffer*> displays = framebuffers();
    ASSERT_EQ(displays.size(), 4u);
    // The displays are not matched from a personality of their own, so the service has to hand
    // them its bundle identifier. Each display's copy is compared with this one.
    OSString* bundle = OSDynamicCast(OSString, service->getProperty("CFBundleIdentifier"));
    ASSERT_NE(bundle, nullptr);
    for (IOFramebuffer* display : displays) {
        EXPECT_TRUE(OSDynamicCast(OSString, display->getProperty("CFBundleIdentifier"))
                        ->isEqualTo(bundle->getCStringNoCopy()));
        EXPECT_STREQ(OSDynamicCast(OSString, display->getProperty("IOClass"))->getCStringNoCopy(),
                     "SkervalinDriver_fbuffer");
        EXPECT_STREQ(OSDynamicCast(OSString, display->getProperty("IOUserClientClass"))->getCStringNoCopy(),
                     "IOFramebufferUserClient");
        EXPECT_EQ(OSDynamicCast(OSNumber, display->getProperty("IOKitDebug"))->unsigned32BitValue(), 0xFFFFu);
    }
    EXPECT_TRUE(display.changed.empty()); // created disconnected

    // The extra reference keeps the object alive past terminate(), so that its power record can
    // still be read on the next line.
    service->retain();
    service->terminate();
    EXPECT_TRUE(service->getPMRecord().stopped);
    service->release();
    service = nullptr;
    // Ending the service must also take the four displays out of the registry, not just the
    // service itself.
    EXPECT_EQ(IORegistry::findService(kSkervalinDriverClassName), nullptr);
    EXPECT_TRUE(IORegistry::findServices("SkervalinDriver_fbuffer").empty());
}

TEST_F(DriverTest, WithoutLoadFramebufferNoDisplaysAreCreated)
{
    // A key set to false and a missing key must behave alike: displays are created only when the
    // personality asks for them.
    const std::function<void(OSDictionary*)> edits[] = {
        [](OSDictionary* p) { p->setObject("loadFramebuffer", kOSBooleanFalse); },
        [](OSDictionary* p) { p->removeObject("loadFramebuffer"); },
    };
    for (const auto& edit : edits) {
        load(edit);
        EXPECT_TRUE(logged("SkervalinFrameBuffer: Framebuffer initialization deactivated.\n"));
        EXPECT_FALSE(logged("FBINIT"));
        // The service itself still starts, and only the displays are absent. Host requests that
        // need a framebuffer are then refused.
        EXPECT_TRUE(framebuffers().empty());
        takeLog();
        service->terminate();
        service = nullptr;
    }
}

TEST_F(DriverTest, FreshTableHoldsTheThreeDefaults)
{
    load();
    Connection& c = open();
    EXPECT_EQ(c.modeCount(), 3);
    SkervalinFramebufferModeInfo info;
    ASSERT_EQ(c.modeInfo(2, &info), kIOReturnSuccess);
    EXPECT_STREQ(info.name, "1400 x 900"); // the stored name "MacBookPro" is never reported
    EXPECT_EQ(info.width, 1400u);
    EXPECT_EQ(info.height, 900u);
    EXPECT_EQ(readModes(c), kDefaultTable);
}

TEST_F(DriverTest, CommandsChangeTheTableAsTheirCodesSay)
{
    struct Command {
        // Codes and arguments are 64 bits wide on the way in, but a mode's size is stored as 32
        // bits. In the low-bits case 0x1'0000'0400 becomes 0x400 = 1024 and 0xFFFF'FFFF'0000'0300
        // becomes 0x300 = 768.
        uint64_t code, arg1, arg2;
    };
    struct Case {
        const char* what;
        std::vector<Command> commands;
        // The whole table expected afterwards, in order. SetFirstMode discards the other entries,
        // AddMode puts its mode at the end, and sizes are stored without any check, so even 0 x 0
        // counts as a mode.
        Modes table;
    } cases[] = {
        {"clear", {{ClearModes, 0, 0}}, {}},
        {"clear then add", {{ClearModes, 0, 0}, {AddMode, 1024, 768}}, {{1024, 768}}},
        {"add appends", {{AddMode, 800, 600}}, {{640, 480}, {1400, 900}, {1920, 1080}, {800, 600}}},
        {"set first keeps one", {{DefaultModes, 0, 0}, {SetFirstMode, 800, 600}}, {{800, 600}}},
        {"defaults restore", {{ClearModes, 0, 0}, {AddMode, 5, 5}, {DefaultModes, 0, 0}}, kDefaultTable},
        {"sizes of 0 stored as they are", {{SetFirstMode, 0, 0}}, {{0, 0}}},
        {"only the low 32 bits count", {{SetFirstMode, 0x1'0000'0400ull, 0xFFFF'FFFF'0000'0300ull}}, {{1024, 768}}},
        {"unknown codes change nothing", {{4, 1, 1}, {999, 2, 2}}, kDefaultTable},
        {"select changes no mode", {{SelectFramebuffer, 2, 0}}, kDefaultTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins with a fresh service and so with the default table; its commands never
        // build on those of the case before.
        load();
        Connection& connection = open();
        for (const Command& command : c.commands)
            EXPECT_EQ(connection.command(command.code, command.arg1, command.arg2), kIOReturnSuccess);
        EXPECT_EQ(readModes(connection), c.table);
        service->terminate();
        service = nullptr;
    }
}

TEST_F(DriverTest, EveryCommandIsLoggedEvenWhenIgnored)
{
    load();
    Connection& c = open();
    takeLog();
    EXPECT_EQ(c.command(999, 7, 8), kIOReturnSuccess);
    EXPECT_EQ(c.command(4), kIOReturnSuccess);
    // The line carries the code and three arguments. Arguments that the caller leaves out are sent
    // as 0, as the second line shows.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"Call: 999,7,8,0\n", "Call: 4,0,0,0\n"}));
    EXPECT_EQ(readModes(c), kDefaultTable);
}

TEST_F(DriverTest, HostStartUpRegistersFourteenModesInOrder)
{
    const Modes hostModes = {{3840, 2160}, {2560, 1440}, {2048, 1536}, {1536, 2048}, {1920, 1080},
                             {1440, 1080}, {1080, 1440}, {1440, 900},  {1280, 800},  {1136, 640},
                             {640, 1136},  {960, 640},   {1024, 768},  {768, 1024}};
    load();
    Connection& c = open();
    takeLog();
    // The host reuses one record, so ClearModes still carries 800 and 600.
    c.command(SetFirstMode, 800, 600);
    c.command(ClearModes, 800, 600);
    for (auto [width, height] : hostModes)
        c.command(AddMode, width, height);
    std::vector<std::string> log = takeLog();
    // One SetFirstMode, one ClearModes and fourteen AddMode calls make 16 lines. Index 1 is
    // therefore the clear, and index 15 the last mode added.
    ASSERT_EQ(log.size(), 16u);
    EXPECT_EQ(log[1], "Call: 1,800,600,0\n");
    EXPECT_EQ(log[15], "Call: 2,768,1024,0\n");

    EXPECT_EQ(c.modeCount(), 14);
    EXPECT_EQ(readModes(c), hostModes);
    // The display system sees the same fourteen modes.
    std::vector<IODisplayModeID> ids(14, 0);
    // The display system's count and the host's come from one table, so commands sent over a
    // connection take effect for the displays without a restart.
    EXPECT_EQ(fb(0)->getDisplayModeCount(), 14u);
    EXPECT_EQ(fb(0)->getDisplayModes(ids.data()), kIOReturnSuccess);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(ids[i], i + 1);
}

TEST_F(DriverTest, AddModeOnAFullTableWritesNothingPastIt)
{
    load();
    Connection& c = open();
    c.command(ClearModes);
    // Each mode is as wide as its own number, so the width read from the last entry below shows
    // whether the extra mode replaced it.
    for (uint32_t i = 1; i <= kSkervalinMaxModes; ++i)
        c.command(AddMode, i, i);
    takeLog();
    // The command succeeds although the mode is dropped. A caller can notice this only by reading
    // the count again; the log has the reason.
    EXPECT_EQ(c.command(AddMode, 4242, 4242), kIOReturnSuccess);
    EXPECT_TRUE(logged("mode table is full"));
    EXPECT_EQ(c.modeCount(), kSkervalinMaxModes);
    SkervalinFramebufferModeInfo info;
    EXPECT_EQ(c.modeInfo(kSkervalinMaxModes, &info), kIOReturnSuccess);
    EXPECT_EQ(info.width, (uint32_t)kSkervalinMaxModes);
    EXPECT_EQ(c.modeInfo(kSkervalinMaxModes + 1, &info), kIOReturnBadArgument);
    // The fields after the table are intact: the service still answers sanely.
    EXPECT_EQ(c.state(), 0);
    EXPECT_EQ(c.start(1), kIOReturnSuccess);
    EXPECT_EQ(c.state(), 1);
}

TEST_F(DriverTest, ModeQueryOutsideTheTableLeavesTheRecordUntouched)
{
    load();
    Connection& c = open();
    // The numbers just below and just above the default table, and one that turns negative when
    // read as signed. The expected log line casts to int for that reason: the last one prints as
    // -1.
    for (uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mode);
        takeLog();
        // Uses the raw call instead of modeInfo() because the reply's filler has to be inspected.
        // After a refusal the width still reads 0xAAAAAAAA and the size is still that of the full
        // record.
        Reply reply = c.call(kSelectorGetModeInfo, {mode}, 0, sizeof(SkervalinFramebufferModeInfo));
        EXPECT_EQ(reply.status, kIOReturnBadArgument);
        EXPECT_EQ(reply.structureSize, sizeof(SkervalinFramebufferModeInfo));
        EXPECT_EQ(reply.record.width, 0xAAAAAAAAu);
        std::vector<std::string> log = takeLog();
        ASSERT_EQ(log.size(), 2u); // both lines, then the refusal
        EXPECT_EQ(log[0], "SkervalinFrameBuffer: Client static Get Mode Info!\n");
        EXPECT_EQ(log[1], "SkervalinFrameBuffer: client->GetModeInfo(" + std::to_string((int)mode) + ")\n");
    }
}

TEST_F(DriverTest, SelectionAddressesOneFramebuffer)
{
    load();
    Connection& c = open();
    c.command(SelectFramebuffer, 2);
    EXPECT_EQ(c.start(3), kIOReturnSuccess);
    // While a display is connected its state is the number of the mode it was started with, here
    // 3. A state of 0 means disconnected, which is why mode numbers cannot begin at 0.
    EXPECT_EQ(c.state(), 3);
    EXPECT_EQ(display.changed, std::vector<IOFramebuffer*>{fb(2)});
    for (uint64_t other : {0, 1, 3}) {
        // Selecting another display does not disconnect the one that was started; it only changes
        // which one the next request reads.
        c.command(SelectFramebuffer, other);
        EXPECT_EQ(c.state(), 0) << other;
    }
}

TEST_F(DriverTest, RequestsThatAddressNoFramebufferAreRefused)
{
    struct Case {
        const char* what;
        bool loadFramebuffer;
        // Index 4 is one past the last display, and 0xFFFFFFFF is -1 in 32 bits. In the third case
        // the index would be valid, but no displays were created.
        uint64_t select;
    } cases[] = {
        {"index 4", true, 4},
        {"index -1", true, 0xFFFFFFFFull},
        {"no framebuffers", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load([&](OSDictionary* p) {
            p->setObject("loadFramebuffer", c.loadFramebuffer ? kOSBooleanTrue : kOSBooleanFalse);
        });
        Connection& connection = open();
        // Selecting is accepted without a check on the index. The refusal comes later, from each
        // request that needs the framebuffer.
        EXPECT_EQ(connection.command(SelectFramebuffer, c.select), kIOReturnSuccess);

        EXPECT_EQ(connection.start(1), kIOReturnNotAttached);
        EXPECT_EQ(connection.stop(), kIOReturnNotAttached);
        EXPECT_EQ(connection.state(), 0); // the host reads any other value as connected
        Reply cursor = connection.call(kSelectorGetCursorState, {}, 3);
        EXPECT_EQ(cursor.status, kIOReturnNotAttached);
        // The outputs are written as 0 even though the status is a refusal, so a host that ignores
        // the status sees a hidden cursor and not leftover data.
        EXPECT_EQ(cursor.scalars[2], 0u);
        EXPECT_EQ(connection.call(kSelectorGetCursorResolution, {}, 2).status, kIOReturnNotAttached);
        IOMemoryDescriptor* memory = nullptr;
        EXPECT_EQ(connection.memory(kSkervalinMemoryPixels, &memory), kIOReturnNotAttached);
        EXPECT_EQ(connection.memory(kSkervalinMemoryCursor, &memory), kIOReturnNotAttached);
        // Neither refused request touched the pointer, so there is nothing for the caller to
        // release.
        EXPECT_EQ(memory, nullptr);

        // The service keeps running: modes still answer, and a valid
        // selection reaches its framebuffer again.
        EXPECT_EQ(connection.modeCount(), 3);
        connection.command(SelectFramebuffer, 0);
        // A bad index has no lasting effect: selecting 0 makes starting work again. Where no
        // displays were created, index 0 is refused as well.
        EXPECT_EQ(connection.start(1), c.loadFramebuffer ? kIOReturnSuccess : kIOReturnNotAttached);
        EXPECT_EQ(connection.close(), kIOReturnSuccess);
        service->terminate();
        service = nullptr;
    }
}
