// SPDX-License-Identifier: GPL-3.0-or-later
// What the framebuffer base gives a driver: publication, a single
// enableController, notifications to the display system, cursor conversion.
#include <IOKit/IORegistry.h>
#include <IOKit/graphics/IOFramebuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The least a framebuffer driver must provide.
class KernelTestFramebuffer : public IOFramebuffer {
    OSDeclareDefaultStructors(KernelTestFramebuffer)
public:
    IOReturn enableController() override
    {
        ++enabled;
        return kIOReturnNoMemory;
    }
    IODeviceMemory* getApertureRange(IOPixelAperture) override { return nullptr; }
    const char* getPixelFormats() override { return IO32BitDirectPixels "\0"; }
    IOItemCount getDisplayModeCount() override { return 0; }
    IOReturn getDisplayModes(IODisplayModeID*) override { return kIOReturnSuccess; }
    IOReturn getInformationForDisplayMode(IODisplayModeID, IODisplayModeInformation*) override
    {
        return kIOReturnBadArgument;
    }
    UInt64 getPixelFormatsForDisplayMode(IODisplayModeID, IOIndex) override { return 0; }
    IOReturn getPixelInformation(IODisplayModeID, IOIndex, IOPixelAperture, IOPixelInformation*) override
    {
        return kIOReturnBadArgument;
    }
    IOReturn getCurrentDisplayMode(IODisplayModeID*, IOIndex*) override { return kIOReturnBadArgument; }
    int enabled = 0;
};

} // namespace

OSDefineMetaClassAndStructors(KernelTestFramebuffer, IOFramebuffer)

namespace {

struct Recorder : IOFramebufferListener {
    void connectChanged(IOFramebuffer* framebuffer) override { changed.push_back(framebuffer); }
    void framebufferEvent(IOFramebuffer* framebuffer, IOIndex event, void* info) override
    {
        events.push_back({framebuffer, event, info});
    }
    struct Event {
        IOFramebuffer* framebuffer;
        IOIndex event;
        void* info;
    };
    std::vector<IOFramebuffer*> changed;
    std::vector<Event> events;
};

class Framebuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fb = OSTypeAlloc(KernelTestFramebuffer);
        fb->init();
        IOFramebuffer::setListener(&recorder);
    }
    void TearDown() override
    {
        IOFramebuffer::setListener(nullptr);
        fb->terminate();
        fb->release();
    }
    KernelTestFramebuffer* fb = nullptr;
    Recorder recorder;
};

} // namespace

TEST_F(Framebuffer, StartPublishesItAsAFramebuffer)
{
    ASSERT_TRUE(fb->start(IOService::getResourceService()));
    std::vector<IOService*> found = IORegistry::findServices("IOFramebuffer");
    EXPECT_NE(std::find(found.begin(), found.end(), fb), found.end());
}

TEST_F(Framebuffer, OpenEnablesTheControllerOnce)
{
    EXPECT_FALSE(fb->isOpen());
    EXPECT_EQ(fb->open(), kIOReturnNoMemory);
    EXPECT_EQ(fb->open(), kIOReturnNoMemory);
    EXPECT_TRUE(fb->isOpen());
    EXPECT_EQ(fb->enabled, 1);
}

TEST_F(Framebuffer, NotificationsReachTheListener)
{
    int info = 0;
    IOFramebuffer::connectChangeInterrupt(fb, nullptr);
    EXPECT_EQ(fb->handleEvent(kIOFBNotifyWillPowerOn, &info), kIOReturnSuccess);
    EXPECT_EQ(recorder.changed, std::vector<IOFramebuffer*>{fb});
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].framebuffer, fb);
    EXPECT_EQ(recorder.events[0].event, kIOFBNotifyWillPowerOn);
    EXPECT_EQ(recorder.events[0].info, &info);

    IOFramebuffer::setListener(nullptr); // nobody listening: nothing to do, no fault
    IOFramebuffer::connectChangeInterrupt(fb, nullptr);
    fb->handleEvent(kIOFBNotifyDidPowerOn);
    EXPECT_EQ(recorder.changed.size(), 1u);
}

namespace {

constexpr UInt32 kLimit = 320;

// A source image whose every pixel tells its position; rows may be padded.
struct Image {
    Image(UInt32 width, UInt32 height, UInt32 stridePixels = 0)
        : stride(stridePixels ? stridePixels : width), pixels((size_t)stride * height + 1, 0xDEADDEAD)
    {
        for (UInt32 y = 0; y < height; ++y)
            for (UInt32 x = 0; x < width; ++x)
                pixels[(size_t)y * stride + x] = 0xFF000000u | y << 12 | x;
        record = {width, height, 0, 0, stridePixels ? stridePixels * 4 : 0, pixels.data()};
    }
    UInt32 stride;
    std::vector<UInt32> pixels;
    IOFramebufferCursorImage record;
};

IOHardwareCursorDescriptor descriptor(UInt32 bitDepth = 32)
{
    IOHardwareCursorDescriptor d = {};
    d.majorVersion = 1;
    d.width = kLimit;
    d.height = kLimit;
    d.bitDepth = bitDepth;
    return d;
}

} // namespace

TEST_F(Framebuffer, CursorConversionWritesRowsOfTheImageWidth)
{
    struct Case {
        UInt32 width, height, stride;
        SInt32 hotX, hotY;
    } cases[] = {
        {1, 1, 0, 0, 0},
        {32, 32, 0, 4, 30},
        {8, 3, 10, 7, 2}, // padded source rows
        {kLimit, kLimit, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        Image image(c.width, c.height, c.stride);
        image.record.hotSpotX = c.hotX;
        image.record.hotSpotY = c.hotY;
        std::vector<UInt32> target(kLimit * kLimit + 1, 0);
        IOHardwareCursorDescriptor d = descriptor();
        IOHardwareCursorInfo info = {};
        info.hardwareCursorData = reinterpret_cast<UInt8*>(target.data());

        ASSERT_TRUE(fb->convertCursorImage(&image.record, &d, &info));
        EXPECT_EQ(info.cursorWidth, c.width);
        EXPECT_EQ(info.cursorHeight, c.height);
        EXPECT_EQ(info.cursorHotSpotX, c.hotX);
        EXPECT_EQ(info.cursorHotSpotY, c.hotY);
        for (UInt32 y = 0; y < c.height; ++y)
            for (UInt32 x = 0; x < c.width; ++x)
                ASSERT_EQ(target[(size_t)y * c.width + x], 0xFF000000u | y << 12 | x) << x << "," << y;
        EXPECT_EQ(target[(size_t)c.width * c.height], 0u); // nothing beyond the image
    }
}

TEST_F(Framebuffer, CursorConversionRefusesWhatDoesNotFit)
{
    struct Case {
        const char* what;
        UInt32 width, height;
        SInt32 hotX, hotY;
        UInt32 rowBytes;
        UInt32 bitDepth;
    } cases[] = {
        {"empty", 0, 5, 0, 0, 0, 32},
        {"too wide", kLimit + 1, 1, 0, 0, 0, 32},
        {"too tall", 1, kLimit + 1, 0, 0, 0, 32},
        {"not 32 bits", 4, 4, 0, 0, 0, 8},
        {"hot spot left of the image", 4, 4, -1, 0, 0, 32},
        {"hot spot below the image", 4, 4, 0, 4, 0, 32},
        {"rows shorter than the width", 4, 4, 0, 0, 12, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(c.width ? c.width : 1, c.height);
        image.record = {c.width, c.height, c.hotX, c.hotY, c.rowBytes, image.pixels.data()};
        std::vector<UInt32> target(4, 0);
        IOHardwareCursorDescriptor d = descriptor(c.bitDepth);
        IOHardwareCursorInfo info = {};
        info.hardwareCursorData = reinterpret_cast<UInt8*>(target.data());
        EXPECT_FALSE(fb->convertCursorImage(&image.record, &d, &info));
        EXPECT_EQ(info.cursorWidth, 0u);
        EXPECT_EQ(target[0], 0u);
    }

    Image image(4, 4);
    IOHardwareCursorDescriptor d = descriptor();
    IOHardwareCursorInfo info = {};
    EXPECT_FALSE(fb->convertCursorImage(&image.record, &d, &info)); // no target memory
    std::vector<UInt32> target(16);
    info.hardwareCursorData = reinterpret_cast<UInt8*>(target.data());
    image.record.pixels = nullptr;
    EXPECT_FALSE(fb->convertCursorImage(&image.record, &d, &info));
    EXPECT_FALSE(fb->convertCursorImage(nullptr, &d, &info));
}
