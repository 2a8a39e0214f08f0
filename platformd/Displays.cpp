// SPDX-License-Identifier: GPL-3.0-or-later
#include "Displays.h"

#include <IOKit/IOKernelGate.h>
#include <IOKit/IOLib.h>
#include <IOKit/IORegistry.h>
#include <IOKit/graphics/IOFramebuffer.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

// Opens the framebuffers for a test and, in pattern mode, paints those that get connected.
// Displays::Start does the opening and creates a Painter for TestPattern alone. The Painter's
// connectChanged queues a framebuffer from driver code, and its thread in run takes it out and
// paints it with the kernel gate held. lock_ guards the queue and the stop flag, and run lets go
// of it before taking the gate; as connectChanged takes them in the opposite order, holding both
// in run could deadlock.
DisplayStandIn DisplayStandInSetting()
{
    const char* setting = std::getenv("SKERVALIN_PLATFORM_TEST_DISPLAY");
    if (setting && std::strcmp(setting, "closed") == 0)
        return DisplayStandIn::Closed;
    if (setting && std::strcmp(setting, "pattern") == 0)
        return DisplayStandIn::TestPattern;
    // The comparisons are exact, so "Pattern" or an empty value also ends up here.
    return DisplayStandIn::Open;
}

// Paints connected framebuffers on a thread of its own: the framebuffer tells
// of a connection from inside driver code, where nothing may wait.
class Displays::Painter : public IOFramebufferListener {
public:
    Painter() : thread_([this] { run(); }) { IOFramebuffer::setListener(this); }

    ~Painter() override
    {
        // Order matters: once the listener is gone and the gate has been taken once, no
        // connectChanged can still add to the queue. The gate must be free again before the join,
        // because the thread may need it to finish its last framebuffer.
        IOFramebuffer::setListener(nullptr);
        // Whoever still calls the old listener does so inside driver code.
        { IOKernelGate::Hold drain; }
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        // run returns on stopping_ even with entries left, and each of those still holds the
        // reference taken in connectChanged.
        for (IOFramebuffer* framebuffer : queue_)
            framebuffer->release();
    }

    // Driver code, with the gate held.
    void connectChanged(IOFramebuffer* framebuffer) override
    {
        // Keeps the framebuffer alive while it is queued; run or the destructor gives the
        // reference back.
        framebuffer->retain();
        std::lock_guard guard(lock_);
        queue_.push_back(framebuffer);
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            IOFramebuffer* framebuffer;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                framebuffer = queue_.front();
                queue_.pop_front();
            }
            {
                IOKernelGate::Hold hold;
                uintptr_t enabled = 0;
                // The connection may have changed since the framebuffer was queued, so its state
                // is asked for again under the gate.
                if (framebuffer->getAttributeForConnection(0, kConnectionEnable, &enabled) == kIOReturnSuccess
                    && enabled)
                    paint(framebuffer);
                framebuffer->release();
            }
        }
    }

    static void paint(IOFramebuffer* framebuffer)
    {
        IODisplayModeID mode;
        IOIndex depth;
        IOPixelInformation pixels{};
        if (framebuffer->getCurrentDisplayMode(&mode, &depth) != kIOReturnSuccess
            || framebuffer->getPixelInformation(mode, depth, kIOFBSystemAperture, &pixels) != kIOReturnSuccess)
            return;
        IODeviceMemory* aperture = framebuffer->getApertureRange(kIOFBSystemAperture);
        IOMemoryMap* map = aperture ? aperture->map() : nullptr;
        // Nothing is written unless all rows fit the mapping and a row holds 4 bytes per pixel:
        // 1920 x 1080 needs at least 7680 bytes per row and 8294400 in all. The cast keeps the
        // product from wrapping at 32 bits.
        if (map && (uint64_t)pixels.bytesPerRow * pixels.activeHeight <= map->getLength()
            && pixels.activeWidth * 4 <= pixels.bytesPerRow) {
            auto* base = reinterpret_cast<uint8_t*>(map->getVirtualAddress());
            for (uint32_t y = 0; y < pixels.activeHeight; ++y) {
                // Rows start bytesPerRow apart, which may be more than the visible pixels take.
                auto* row = reinterpret_cast<uint32_t*>(base + (size_t)y * pixels.bytesPerRow);
                for (uint32_t x = 0; x < pixels.activeWidth; ++x)
                    row[x] = TestPatternPixel(x, y);
            }
            IOLog("platformd: painted the test pattern, %u x %u\n", pixels.activeWidth, pixels.activeHeight);
            // A finished frame, as the display system says of each of its
            // own; the gate keeps the count. Rising across framebuffers,
            // so rising for each.
            static UInt64 painted = 0;
            framebuffer->frameDrawn(++painted, false);
        }
        if (map)
            map->release();
        if (aperture)
            aperture->release();

        // The cursor is set even when the aperture could not be painted.
        UInt32 cursor[kTestCursorSize * kTestCursorSize];
        for (UInt32& pixel : cursor)
            pixel = 0xFF00FF00;
        IOFramebufferCursorImage image{kTestCursorSize, kTestCursorSize, 0, 0, 0, cursor};
        framebuffer->setCursorImage(&image);
        framebuffer->setCursorState(kTestCursorX, kTestCursorY, true);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<IOFramebuffer*> queue_;
    bool stopping_ = false;
    // Declared last so that it is built last: the thread uses the lock, the queue and the flag at
    // once.
    std::thread thread_;
};

std::unique_ptr<Displays> Displays::Start(DisplayStandIn mode)
{
    if (mode != DisplayStandIn::Closed)
        for (IOService* service : IORegistry::findServices("IOFramebuffer"))
            static_cast<IOFramebuffer*>(service)->open();
    return std::unique_ptr<Displays>(
        new Displays(mode == DisplayStandIn::TestPattern ? std::make_unique<Painter>() : nullptr));
}

Displays::Displays(std::unique_ptr<Painter> painter) : painter_(std::move(painter)) {}

// Defined here because destroying painter_ needs the complete Painter type, which the header only
// declares.
Displays::~Displays() = default;
