// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual display as the display system drives it: memory sizing and
// ranges, modes, pixel information, attributes, identification.
#include "DriverHarness.h"

#include <IOKit/IOBufferMemoryDescriptor.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

namespace {

// Keeps memfds from growing beyond a size for as long as it lives, so that a
// buffer allocation fails the way it fails when memory runs out.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit drops, because its default action ends the process. With
    // the signal ignored, growing a file past the limit just returns an error, which the
    // allocation code can see. Both settings apply to the whole process, so keep the object's
    // scope narrow.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays where it was, which lets the
        // destructor raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor's steps in reverse: the limit goes back up while the signal is still
    // ignored, so there is no moment when the low limit meets the default action.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_;
    void (*previous_)(int);
};

// Length of the aperture the display offers at present, or 0 if it offers none. The range comes
// back with a reference that the caller owns, so it is released here once the length has been
// read.
IOByteCount apertureLength(IOFramebuffer* fb)
{
    IODeviceMemory* aperture = fb->getApertureRange(kIOFBSystemAperture);
    IOByteCount length = aperture ? aperture->getLength() : 0;
    if (aperture)
        aperture->release();
    return length;
}

} // namespace

TEST_F(DriverTest, PixelMemoryIsSizedForTheMaximumResolution)
{
    struct Case {
        const char* what;
        std::function<void(OSDictionary*)> edit;
        // All three sizes fit (width * 4 + 1024) * height + 10493952. For 640 x 480 that is 3584 *
        // 480 = 1720320, plus 10493952, which gives 12214272. A change to the row padding or to
        // the fixed part shifts every figure in this table.
        uint32_t vramSize;
    } cases[] = {
        {"Info.plist, 3840 x 2160", {}, 45883392},
        {"no MaxResolution, 640 x 480", withoutMaxResolution, 12214272},
        {"1920 x 1080", [](OSDictionary* p) { withMaxResolution(p, 1920, 1080); }, 19894272},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.edit);
        takeLog();
        ASSERT_EQ(fb(0)->open(), kIOReturnSuccess);
        // The log is taken before getVRAMRange() is called, since that call writes a line of its
        // own and would break the count of two.
        std::vector<std::string> log = takeLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "SkervalinFrameBuffer: enableController\n");
        EXPECT_EQ(log[1], "SkervalinFrameBuffer: controller memory: size=" + std::to_string(c.vramSize) +
                              " bytes\n");
        IODeviceMemory* vram = fb(0)->getVRAMRange();
        ASSERT_NE(vram, nullptr);
        EXPECT_EQ(vram->getLength(), c.vramSize);
        vram->release();
        // The maximum resolution comes from the personality passed to load(), so each case needs a
        // fresh service and ends the old one first.
        service->terminate();
        service = nullptr;
    }
}

TEST_F(DriverTest, EnableControllerPowersTheDisplay)
{
    load();
    ASSERT_EQ(fb(3)->open(), kIOReturnSuccess);
    const IOServicePMRecord& pm = fb(3)->getPMRecord();
    EXPECT_EQ(pm.powerDriver, fb(3));
    ASSERT_EQ(pm.powerStates.size(), 3u);
    EXPECT_EQ(memcmp(pm.powerStates.data(), gSkervalinPowerStates, sizeof gSkervalinPowerStates), 0);
    EXPECT_TRUE(pm.clampedOn);
    // State 2 is the last of the three states registered, so the display comes up at the top of
    // its table.
    EXPECT_EQ(pm.currentState, 2);
    // This property is looked up on the service, while the record above belongs to the display.
    EXPECT_EQ(service->getProperty("IOPMIsPowerManaged"), kOSBooleanTrue);
}

TEST_F(DriverTest, ApertureCoversTheCurrentModeIfTheMemoryHoldsIt)
{
    load(withoutMaxResolution); // 12 214 272 bytes
    Connection& c = open();
    c.command(ClearModes);
    c.command(AddMode, 1920, 1080);
    c.command(AddMode, 3840, 2160);
    ASSERT_EQ(fb(0)->open(), kIOReturnSuccess);

    ASSERT_EQ(c.start(1), kIOReturnSuccess);
    takeLog();
    IODeviceMemory* aperture = fb(0)->getApertureRange(kIOFBSystemAperture);
    ASSERT_NE(aperture, nullptr);
    // A row takes 1920 * 4 + 32 = 7712 bytes; 1080 rows make 8328960, and 128 more bytes follow
    // them. This is well below the 12214272 bytes reserved for 640 x 480, so a mode larger than
    // the configured maximum can still have an aperture.
    EXPECT_EQ(aperture->getLength(), 8329088u);
    EXPECT_EQ(aperture->platformFileOffset(), 0u);
    IODeviceMemory* vram = fb(0)->getVRAMRange();
    // The same descriptor and offset 0 show that the aperture is a view of the start of the pixel
    // memory, not a buffer of its own. Pixels drawn through one are visible through the other.
    EXPECT_EQ(aperture->platformFileDescriptor(), vram->platformFileDescriptor());
    vram->release();
    aperture->release();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"SkervalinFrameBuffer: getApertureRange,mode: 1\n",
                                                   "SkervalinFrameBuffer: getVRAMRange\n"}));

    // The mode change itself succeeds, because it does not depend on the memory size. The shortage
    // shows up only when the aperture is requested.
    ASSERT_EQ(fb(0)->setDisplayMode(2, 0), kIOReturnSuccess); // 33 246 848 bytes: too large
    EXPECT_EQ(apertureLength(fb(0)), 0u);
}

TEST_F(DriverTest, NoApertureWithoutMemoryOrAValidMode)
{
    load();
    Connection& c = open();
    // Before enableController there is no pixel memory.
    EXPECT_EQ(apertureLength(fb(0)), 0u);
    EXPECT_EQ(fb(0)->getVRAMRange(), nullptr);

    ASSERT_EQ(fb(0)->open(), kIOReturnSuccess);
    ASSERT_EQ(c.start(3), kIOReturnSuccess);
    EXPECT_EQ(apertureLength(fb(0)), (1920u * 4 + 32) * 1080 + 128);
    // The table changed under the connected display: mode 3 is gone.
    c.command(ClearModes);
    // The display keeps a mode number, not a copy of the size, and the number is looked up when
    // the aperture is requested. With one mode left in the table, number 3 leads nowhere and the
    // answer is no aperture.
    c.command(AddMode, 800, 600);
    EXPECT_EQ(apertureLength(fb(0)), 0u);
}

TEST_F(DriverTest, FailedAllocationsLeaveEveryRequestOrderly)
{
    struct Case {
        const char* what;
        // The first limit, 1048576 bytes, is far below the 45883392 needed for pixels yet leaves
        // room for the cursor memory. The second, 4096 bytes, is too small for either.
        rlim_t limit;
        bool cursorMemory;
    } cases[] = {
        {"no pixel memory", 1 << 20, true},
        {"no memory at all", 4096, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        load();
        Connection& c = open();
        ASSERT_EQ(c.enableCursorEvents(), kIOReturnSuccess);
        takeLog();
        {
            // The limit covers open() alone, where both buffers are reserved. It is gone again by
            // the time the host asks for memory below, so those refusals show that nothing tries
            // the allocation a second time.
            FileSizeLimit limit(k.limit);
            // Opening reports success even when no memory was reserved. Callers learn of the
            // failure from the missing ranges, not from this status.
            EXPECT_EQ(fb(0)->open(), kIOReturnSuccess);
        }
        EXPECT_TRUE(logged("SkervalinFrameBuffer: unable to reserve memory!\n"));
        EXPECT_EQ(fb(0)->getVRAMRange(), nullptr);
        // Connecting works without pixel memory as well; the mode is set, but there is no aperture
        // to go with it.
        ASSERT_EQ(c.start(1), kIOReturnSuccess);
        EXPECT_EQ(apertureLength(fb(0)), 0u);
        // Starts as null and stays null if both requests fail, so the release further down runs
        // only when the cursor request handed out a descriptor.
        IOMemoryDescriptor* memory = nullptr;
        EXPECT_EQ(c.memory(kSkervalinMemoryPixels, &memory), kIOReturnError);
        EXPECT_EQ(c.memory(kSkervalinMemoryCursor, &memory), k.cursorMemory ? kIOReturnSuccess : kIOReturnError);
        if (memory)
            memory->release();

        // Without cursor memory every image is refused, and nobody is told.
        CursorImage image(32, 32);
        EXPECT_EQ(fb(0)->setCursorImage(&image.record),
                  k.cursorMemory ? kIOReturnSuccess : kIOReturnUnsupported);
        Reply size = c.call(kSelectorGetCursorResolution, {}, 2);
        EXPECT_EQ(size.scalars[0], k.cursorMemory ? 32u : 0u);
        // The connection registered before the failure, so a refused image would have had
        // somewhere to send a note. An accepted image sends one.
        EXPECT_EQ(c.port.notes.size(), k.cursorMemory ? 1u : 0u);
        service->terminate();
        service = nullptr;
    }
}

TEST_F(DriverTest, PixelInformationDescribesTheModesRows)
{
    load();
    Connection& c = open();
    // This leaves a table with a single mode, which is why mode 1 is valid below and mode 2 is
    // not.
    c.command(SetFirstMode, 1280, 800);
    takeLog();
    IOPixelInformation info;
    // The filler makes untouched fields visible: any field the driver does not write would read
    // back as 0xAA bytes. The zeros expected in the fourth mask and the reserved words therefore
    // have to be written.
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(fb(0)->getPixelInformation(1, 0, kIOFBSystemAperture, &info), kIOReturnSuccess);
    // 1280 * 4 + 32 = 5152: each row carries 32 bytes of padding, the same as in the aperture's
    // size. Code that walks the rows must step by this value and not by width * 4.
    EXPECT_EQ(info.bytesPerRow, 5152u);
    EXPECT_EQ(info.bytesPerPlane, 0u);
    EXPECT_EQ(info.bitsPerPixel, 32u);
    EXPECT_EQ(info.pixelType, (UInt32)kIORGBDirectPixels);
    EXPECT_EQ(info.componentCount, 3u);
    EXPECT_EQ(info.bitsPerComponent, 8u);
    EXPECT_EQ(info.componentMasks[0], 0xFF0000u);
    EXPECT_EQ(info.componentMasks[1], 0x00FF00u);
    EXPECT_EQ(info.componentMasks[2], 0x0000FFu);
    EXPECT_EQ(info.componentMasks[3], 0u);
    EXPECT_STREQ(info.pixelFormat, "--------RRRRRRRRGGGGGGGGBBBBBBBB");
    EXPECT_EQ(info.activeWidth, 1280u);
    EXPECT_EQ(info.activeHeight, 800u);
    EXPECT_EQ(info.reserved[1], 0u);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{
                  "SkervalinFrameBuffer: getPixelInformation(mode=1, depth=0, aperture=0)\n",
                  "SkervalinFrameBuffer: returning for 1280 x 800\n",
                  "SkervalinFrameBuffer: Pixel Data: bytesPerRow=5152 bytesPerPlane=0 bitsPerPixel=32 "
                  "pixelType=2 components=3 bitsPerComponent=8 "
                  "pixelformat=--------RRRRRRRRGGGGGGGGBBBBBBBB width=1280 height=800 "
                  "masks(ff0000,ff00,ff)\n"}));

    memset(&info, 0xAA, sizeof info);
    // The two refusals differ: a known mode with a depth other than 0 is an unsupported mode,
    // while a mode outside the table is a bad argument. The filler is put back first to show that
    // a refusal leaves the record alone.
    EXPECT_EQ(fb(0)->getPixelInformation(1, 1, 0, &info), kIOReturnUnsupportedMode);
    EXPECT_TRUE(logged("SkervalinFrameBuffer: Unsupported!\n"));
    EXPECT_EQ(fb(0)->getPixelInformation(2, 0, 0, &info), kIOReturnBadArgument);
    EXPECT_EQ(info.bytesPerRow, 0xAAAAAAAAu);

    const char* formats = fb(0)->getPixelFormats();
    EXPECT_STREQ(formats, IO32BitDirectPixels);
    // The list is a run of strings closed by an empty one, so the character after the first
    // string's terminator must be another terminator. Without it a reader would run on past the
    // list.
    EXPECT_STREQ(formats + strlen(formats) + 1, ""); // the list's end
    EXPECT_EQ(fb(0)->getPixelFormatsForDisplayMode(1, 0), 0u);
}

TEST_F(DriverTest, DisplayModeInformation)
{
    load();
    IODisplayModeInformation info;
    memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(fb(1)->getInformationForDisplayMode(3, &info), kIOReturnSuccess);
    EXPECT_EQ(info.nominalWidth, 1920u);
    EXPECT_EQ(info.nominalHeight, 1080u);
    // The rate is a 16.16 fixed-point number: 0x3c in the upper half is 60, with no fraction.
    EXPECT_EQ(info.refreshRate, 0x3c0000);
    EXPECT_EQ(info.maxDepthIndex, 0);
    EXPECT_EQ(info.flags, 9u);
    EXPECT_EQ(info.imageWidth, 0u);
    EXPECT_EQ(info.reserved[2], 0u);
    // Mode numbers start at 1 and the default table has three entries, so 0 and 4 are the nearest
    // numbers outside it.
    EXPECT_EQ(fb(1)->getInformationForDisplayMode(0, &info), kIOReturnBadArgument);
    EXPECT_EQ(fb(1)->getInformationForDisplayMode(4, &info), kIOReturnBadArgument);
}

TEST_F(DriverTest, SetDisplayModeRefusalsKeepTheCurrentMode)
{
    load();
    ASSERT_EQ(fb(0)->open(), kIOReturnSuccess); // current mode 1
    // Moving to mode 2 first makes the later check meaningful: a refusal that fell back to the
    // mode set by open() would report 1.
    ASSERT_EQ(fb(0)->setDisplayMode(2, 0), kIOReturnSuccess);
    struct Case {
        // Three cases have a mode outside 1 to 3 (0, 4 and -1), and two have a valid mode with a
        // depth other than 0. All five give the same status here, unlike in getPixelInformation().
        IODisplayModeID mode;
        IOIndex depth;
    } refused[] = {{0, 0}, {4, 0}, {-1, 0}, {1, 1}, {3, -1}};
    for (const Case& c : refused) {
        SCOPED_TRACE(::testing::Message() << c.mode << "," << c.depth);
        takeLog();
        EXPECT_EQ(fb(0)->setDisplayMode(c.mode, c.depth), kIOReturnUnsupportedMode);
        EXPECT_TRUE(logged("SkervalinFrameBuffer: unsupported mode!\n"));
        IODisplayModeID mode = 0;
        // Begins at a value the driver should not return, so the 0 expected below has to be
        // written by the call.
        IOIndex depth = 7;
        EXPECT_EQ(fb(0)->getCurrentDisplayMode(&mode, &depth), kIOReturnSuccess);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(depth, 0);
    }
    // Neither the accepted change nor the refusals tell the display system anything: it asked for
    // the change itself. Connector changes come from the host's start and stop.
    EXPECT_TRUE(display.changed.empty());
    EXPECT_TRUE(display.events.empty());
    IODisplayModeID mode = 0;
    // Both outputs are required; a missing depth is enough to refuse the request even though the
    // mode could be returned.
    EXPECT_EQ(fb(0)->getCurrentDisplayMode(&mode, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(fb(0)->getCurrentDisplayMode(nullptr, nullptr), kIOReturnBadArgument);
}

TEST_F(DriverTest, EnableAttributeFollowsConnectAndDisconnect)
{
    load();
    Connection& c = open();
    // Reads one attribute of display 0. The value starts at 0xAA, so a call that reported success
    // without writing its answer would be caught.
    auto enabled = [&](IOSelect code) {
        uintptr_t value = 0xAA;
        EXPECT_EQ(fb(0)->getAttributeForConnection(0, code, &value), kIOReturnSuccess);
        return value;
    };
    for (IOSelect code : {kConnectionEnable, kConnectionCheckEnable}) {
        EXPECT_EQ(enabled(code), 0u);
        ASSERT_EQ(c.start(1), kIOReturnSuccess);
        EXPECT_EQ(enabled(code), 1u);
        ASSERT_EQ(c.stop(), kIOReturnSuccess);
        EXPECT_EQ(enabled(code), 0u);
    }
    // Two attribute codes with one start and one stop each make four connector changes, all for
    // the same display.
    EXPECT_EQ(display.changed, std::vector<IOFramebuffer*>(4, fb(0)));
    // A null value pointer is accepted for this attribute, in contrast to the outputs of
    // getCurrentDisplayMode().
    EXPECT_EQ(fb(0)->getAttributeForConnection(0, kConnectionEnable, nullptr), kIOReturnSuccess);
    uintptr_t value = 0xAA;
    EXPECT_EQ(fb(0)->getAttributeForConnection(0, kConnectionSupportsHLDDCSense, &value), kIOReturnSuccess);
    EXPECT_EQ(value, 0u);
}

TEST_F(DriverTest, AttributesAnswerAndNotifyAsTheirCodesSay)
{
    load();
    IOFramebuffer* d = fb(0);
    // Drops the start-up lines, so the list at the end holds just what the calls below wrote, in
    // their order.
    takeLog();

    // Captured: a connector change the first time only.
    EXPECT_EQ(d->setAttribute(kIOCapturedAttribute, 1), kIOReturnUnsupported);
    // The status is unsupported both times although the first call had an effect. The change count
    // is what tells the two calls apart, not the return value.
    EXPECT_EQ(d->setAttribute(kIOCapturedAttribute, 1), kIOReturnUnsupported);
    EXPECT_EQ(display.changed.size(), 1u);
    // Power: two notifications either way, and success.
    EXPECT_EQ(d->setAttribute(kIOPowerAttribute, 1), kIOReturnSuccess);
    EXPECT_EQ(d->setAttribute(kIOPowerAttribute, 0), kIOReturnSuccess);
    // Order matters: value 1 sends 6 and then 8, value 0 sends 7 and then 5.
    EXPECT_EQ(display.events, (std::vector<IOIndex>{6, 8, 7, 5}));
    // Probe: a connector change; connection power: success, silently.
    EXPECT_EQ(d->setAttributeForConnection(0, kConnectionProbe, 0), kIOReturnSuccess);
    EXPECT_EQ(display.changed.size(), 2u);
    EXPECT_EQ(d->setAttributeForConnection(0, kConnectionPower, 1), kIOReturnSuccess);
    // Anything else: the base class's answer.
    uintptr_t value = 0x1234;
    // The unknown code leaves the value at 0x1234, and the log prints it as found. With a null
    // pointer, as in the next call, the log line leaves the value out.
    EXPECT_EQ(d->getAttribute(IOFourCC("abcd"), &value), kIOReturnUnsupported);
    EXPECT_EQ(d->getAttribute(IOFourCC("abcd"), nullptr), kIOReturnUnsupported);
    EXPECT_EQ(d->setAttributeForConnection(1, IOFourCC("wxyz"), 5), kIOReturnUnsupported);
    EXPECT_EQ(d->getAttributeForConnection(0, IOFourCC("wxyz"), &value), kIOReturnUnsupported);
    EXPECT_EQ(d->getConnectionCount(), 1u);

    // Codes print as their bytes lie in memory: reversed on this machine.
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{
                  "SkervalinFrameBuffer: setAttribute(dpac,1)=e00002c7\n",
                  "SkervalinFrameBuffer: setAttribute(dpac,1)=e00002c7\n",
                  "SkervalinFrameBuffer: setAttribute(rwop,1)=0\n",
                  "SkervalinFrameBuffer: setAttribute(rwop,0)=0\n",
                  "SkervalinFrameBuffer: Sense!\n",
                  "SkervalinFrameBuffer: getAttribute(dcba).\n",
                  "SkervalinFrameBuffer: Value= 1234, Ret=e00002c7\n",
                  "SkervalinFrameBuffer: getAttribute(dcba).\n",
                  "SkervalinFrameBuffer: Ret=e00002c7\n",
                  "SkervalinFrameBuffer: setAttributeForConnection(1,zyxw,5)=e00002c7\n",
                  "SkervalinFrameBuffer: getAttributeForConnection(0,zyxw).\n",
                  "SkervalinFrameBuffer: Value= 1234, Ret=e00002c7\n",
                  "SkervalinFrameBuffer: GetConnectionCount()=1\n",
              }));
}

TEST_F(DriverTest, CapturedNotifiesOnceAfterEachStart)
{
    load();
    fb(0)->setAttribute(kIOCapturedAttribute, 1);
    // A stop and start on the same object renews the one-time notice. The first call gave one
    // change, and the two calls after the restart add one more between them, which makes two.
    fb(0)->stop(service);
    ASSERT_TRUE(fb(0)->start(service));
    fb(0)->setAttribute(kIOCapturedAttribute, 0);
    fb(0)->setAttribute(kIOCapturedAttribute, 1);
    EXPECT_EQ(display.changed.size(), 2u);
}

TEST_F(DriverTest, IdentificationBlockNamesTheDisplay)
{
    load();
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        // Larger than the 128 bytes expected, so the filler behind the block can reveal a write
        // that goes too far. The length goes in as 160 and must come back as 128.
        UInt8 block[160];
        memset(block, 0xAA, sizeof block);
        IOByteCount length = sizeof block;
        EXPECT_TRUE(fb(index)->hasDDCConnect(0));
        ASSERT_EQ(fb(index)->getDDCBlock(0, 1, 2, 3, block, &length), kIOReturnSuccess);
        EXPECT_EQ(length, 128u);
        UInt8 expected[128] = {};
        expected[8] = 0xCE;
        expected[9] = 0x7E;
        // The index appears in two places, this byte and the name. Display 2 has 0x3A here and is
        // called Skervalin_2, which lets the display system tell the four apart.
        expected[10] = (UInt8)(0x38 + index);
        expected[11] = 0x66;
        expected[18] = 1;
        expected[57] = 0xFC;
        // The name takes 11 characters and its terminator, 12 bytes in all, so it fits the 13
        // given here with no truncation.
        snprintf(reinterpret_cast<char*>(expected + 59), 13, "Skervalin_%d", index);
        EXPECT_EQ(memcmp(block, expected, 128), 0);
        EXPECT_EQ(block[128], 0xAA); // nothing beyond the block
    }
    EXPECT_EQ(fb(3)->getDDCBlock(0, 0, 0, 0, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_TRUE(logged("hasDDCConnect(0)\n"));
    EXPECT_TRUE(logged("getDDCBlock(connectIndex: 0, blockNumber: 1, blockType: 2, options: 3)\n"));
}

TEST_F(DriverTest, IdentificationBlockNeverOverrunsASmallerBuffer)
{
    load();
    UInt8 block[64];
    memset(block, 0xAA, sizeof block);
    IOByteCount length = sizeof block;
    // A buffer that cannot hold the whole block is refused outright instead of being filled in
    // part. Byte 10 would be nonzero in a real block, so finding the filler there shows that no
    // copying had begun.
    EXPECT_EQ(fb(3)->getDDCBlock(0, 1, 0, 0, block, &length), kIOReturnBadArgument);
    EXPECT_EQ(block[10], 0xAA);
    // Without a length the driver cannot know how much room there is, so it refuses even though a
    // buffer was passed.
    EXPECT_EQ(fb(3)->getDDCBlock(0, 1, 0, 0, block, nullptr), kIOReturnBadArgument);
}
