// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayHarness.h"


#include <IOKit/IOKernelGate.h>


void DisplayTest::TearDown()
{
    system.reset();  // before the driver goes
    DriverTest::TearDown();
}

void DisplayTest::start(const std::string& scene, const std::vector<ModeSize>& modes,
                        const std::function<void(OSDictionary*)>& edit)
{
    load(edit);
    if (HasFatalFailure())
        return;
    host = &open();
    host->command(ClearModes);
    for (const ModeSize& mode : modes)
        host->command(AddMode, mode.width, mode.height);

    DisplaySystem::Options options;
    options.scene = scene;
    options.log = [this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        displayLog_.push_back(line);
    };
    std::string error;
    system = DisplaySystem::Create(options, error);
    ASSERT_NE(system, nullptr) << error;
}

IOReturn DisplayTest::connect(int index, uint32_t mode)
{
    IOKernelGate::Hold gate;
    host->command(SelectFramebuffer, index);
    return host->start(mode);
}

IOReturn DisplayTest::disconnect(int index)
{
    IOKernelGate::Hold gate;
    host->command(SelectFramebuffer, index);
    return host->stop();
}

std::unique_ptr<HostMapping> DisplayTest::map(int index, UInt32 type)
{
    IOKernelGate::Hold gate;
    host->command(SelectFramebuffer, index);
    IOMemoryDescriptor* memory = nullptr;
    if (host->memory(type, &memory) != kIOReturnSuccess || !memory)
        return nullptr;
    auto mapping = std::make_unique<HostMapping>(memory);
    memory->release();  // the host's mapping keeps the file
    return mapping->ok() ? std::move(mapping) : nullptr;
}

std::vector<int64_t> DisplayTest::cursorState(int index)
{
    IOKernelGate::Hold gate;
    host->command(SelectFramebuffer, index);
    const Reply reply = host->call(kSelectorGetCursorState, {}, 3);
    EXPECT_EQ(reply.status, kIOReturnSuccess);
    return {static_cast<int32_t>(reply.scalars[0]), static_cast<int32_t>(reply.scalars[1]),
            static_cast<int64_t>(reply.scalars[2])};
}

std::pair<uint64_t, uint64_t> DisplayTest::cursorSize(int index)
{
    IOKernelGate::Hold gate;
    host->command(SelectFramebuffer, index);
    const Reply reply = host->call(kSelectorGetCursorResolution, {}, 2);
    return {reply.scalars[0], reply.scalars[1]};
}

IOReturn DisplayTest::enableCursorEvents()
{
    IOKernelGate::Hold gate;
    return host->enableCursorEvents();
}

std::vector<uint64_t> DisplayTest::notifications()
{
    // Delivered inside driver calls, under the gate.
    IOKernelGate::Hold gate;
    return host->port.values();
}

std::optional<uint32_t> DisplayTest::waitForFrame(const HostMapping& pixels, int width, int height)
{
    return WaitForFrame(pixels.bytes(), width, height);
}

std::vector<std::string> DisplayTest::displayLog()
{
    std::lock_guard lock(logMutex_);
    return displayLog_;
}

size_t DisplayTest::countLogged(const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : displayLog())
        count += line.find(text) != std::string::npos;
    return count;
}

const DisplayPlacement* DisplayTest::placement(CGDirectDisplayID id)
{
    placements_ = system->onlineDisplays();
    for (const DisplayPlacement& p : placements_)
        if (p.id == id)
            return &p;
    return nullptr;
}

void DisplayTest::postClick(CGPoint location)
{
    PostedEvent event;
    event.tap = kCGHIDEventTap;
    event.location = location;
    for (CGEventType type : {kCGEventLeftMouseDown, kCGEventLeftMouseUp}) {
        event.type = type;
        EXPECT_EQ(system->post(event), kCGErrorSuccess);
    }
}
