#include "DisplayHarness.h"

#include "FrameStamp.h"
#include "SceneSource.h"

#include <IOKit/IOKernelGate.h>

#include <cstring>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
    std::optional<uint32_t> stamp;
    WaitUntil([&] { return (stamp = FrameStampRead(pixels.bytes(), StrideOf(width), width, height)).has_value(); });
    return stamp;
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

std::vector<uint8_t> RenderScene(const std::string& scene, int width, int height, uint32_t frameNumber)
{
    std::vector<uint8_t> frame(static_cast<size_t>(StrideOf(width)) * height);
    SceneSource::Opened opened = SceneSource::Create(scene);
    EXPECT_NE(opened.source, nullptr) << opened.error;
    if (opened.source)
        opened.source->draw(frame.data(), width, height, StrideOf(width), frameNumber);
    return frame;
}

bool SameVisiblePixels(const uint8_t* a, const uint8_t* b, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y)
        if (std::memcmp(a + static_cast<size_t>(y) * stride, b + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(width) * 4) != 0)
            return false;
    return true;
}
