// SPDX-License-Identifier: GPL-3.0-or-later
#include "SkervalinFrameBufferFBuffer.h"

#include "SkervalinFrameBufferClient.h"
#include "SkervalinFrameBufferDriver.h"

#include <IOKit/IOLib.h>

#include <cstdio>
#include <cstring>

OSDefineMetaClassAndStructors(SkervalinDriver_fbuffer, IOFramebuffer)

namespace {

// Each row carries 32 bytes beyond its pixels, and the aperture 128 bytes
// beyond its last row.
constexpr UInt32 kRowPadding = 32;
constexpr UInt32 kAperturePadding = 128;
constexpr UInt32 kPageSize = 4096;
// Beyond a frame at the largest mode, the memory keeps a kilobyte per row and
// about 10 MB more.
constexpr UInt32 kVRAMRowReserve = 1024;
constexpr UInt32 kVRAMReserve = 10490880;

constexpr IOFixed1616 kRefreshRate60Hz = 60 << 16;
constexpr UInt32 kModeFlags = kDisplayModeValidFlag | kDisplayModeAlwaysShowFlag;

// The list of pixel formats ends with an empty string.
constexpr char kPixelFormats[] = IO32BitDirectPixels "\0";

constexpr IOByteCount kDDCBlockSize = 128;

// A four-character code as its bytes lie in memory, so on a little-endian
// machine the characters appear reversed.
struct CodeText {
    explicit CodeText(IOSelect code) { memcpy(text, &code, 4); }
    char text[5] = {};
};

IOReturn logValueAndAnswer(const uintptr_t* value, IOReturn answer)
{
    if (value)
        IOLog("SkervalinFrameBuffer: Value= %x, Ret=%x\n", (unsigned)*value, (unsigned)answer);
    else
        IOLog("SkervalinFrameBuffer: Ret=%x\n", (unsigned)answer);
    return answer;
}

} // namespace

// --- life of the object ---

bool SkervalinDriver_fbuffer::init(OSDictionary* dictionary)
{
    bool result = IOFramebuffer::init(dictionary);
    IOLog("SkervalinFrameBuffer: FBINIT\n");
    return result;
}

bool SkervalinDriver_fbuffer::start(IOService* provider)
{
    bool result = IOFramebuffer::start(provider);
    connected = false;
    vram = nullptr;
    capturedSeen = false;
    driver = OSDynamicCast(SkervalinDriver_ZerimStudio, provider);
    IOLog("SkervalinFrameBuffer: Starting\n");
    return result && driver;
}

void SkervalinDriver_fbuffer::stop(IOService* provider)
{
    IOFramebuffer::stop(provider);
    releaseMemory();
    IOLog("SkervalinFrameBuffer: Stopping\n");
}

void SkervalinDriver_fbuffer::free()
{
    IOLog("SkervalinFrameBuffer: Free\n");
    releaseMemory();
    IOFramebuffer::free();
}

void SkervalinDriver_fbuffer::releaseMemory()
{
    cursorPixels = nullptr;
    releaseMapped(cursorMemory, cursorMap);
    if (vram)
        vram->release();
    vram = nullptr;
    releaseFrameCounter();
}

// --- what it needs of the service ---

IOReturn SkervalinDriver_fbuffer::modeInfo(IODisplayModeID mode, SkervalinFramebufferModeInfo* info) const
{
    return driver ? driver->getmodeInfo((UInt32)mode, info) : kIOReturnNotAttached;
}

UInt32 SkervalinDriver_fbuffer::modeCount() const
{
    return driver ? driver->getModeCount() : 0;
}

SkervalinDriver_client* SkervalinDriver_fbuffer::cursorClient() const
{
    return driver ? driver->cursorClient : nullptr;
}

// --- connection ---

IOReturn SkervalinDriver_fbuffer::Connect(UInt32 mode)
{
    if (connected)
        return kIOReturnStillOpen;
    SkervalinFramebufferModeInfo info;
    if (modeInfo((IODisplayModeID)mode, &info) != kIOReturnSuccess)
        return kIOReturnBadArgument;
    currentMode = (SInt32)mode;
    IOLog("SkervalinFrameBuffer: mode is now %d\n", currentMode);
    connected = true;
    connectChangeInterrupt(this, nullptr);
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_fbuffer::Disconnect()
{
    if (!connected)
        return kIOReturnNotOpen;
    connected = false;
    connectChangeInterrupt(this, nullptr);
    return kIOReturnSuccess;
}

SInt32 SkervalinDriver_fbuffer::State()
{
    return connected ? currentMode : 0;
}

// --- controller and memory ---

IOReturn SkervalinDriver_fbuffer::enableController()
{
    IOLog("SkervalinFrameBuffer: enableController\n");
    if (!driver)
        return kIOReturnNotAttached;
    const UInt32 width = driver->getMaxWidth();
    const UInt32 height = driver->getMaxHeight();
    // Sized once for the largest mode, so mode changes never reallocate.
    const UInt32 needed = (4 * width + kVRAMRowReserve) * height + kVRAMReserve;
    vramSize = (needed + (kPageSize - 1)) & ~(kPageSize - 1);
    currentMode = 1;

    vram = IOBufferMemoryDescriptor::withCapacity(vramSize, kIODirectionInOut, false);
    allocateCursorMemory();
    allocateFrameCounter();
    IOLog("SkervalinFrameBuffer: controller memory: size=%d bytes\n", vramSize);
    if (!vram || !cursorPixels)
        IOLog("SkervalinFrameBuffer: unable to reserve memory!\n");

    registerPowerDriver(this, gSkervalinPowerStates, kSkervalinPowerStateCount);
    temporaryPowerClampOn();
    changePowerStateTo(2);
    driver->setProperty("IOPMIsPowerManaged", true);
    return kIOReturnSuccess;
}

// Without cursor memory there is no map and no address, and every cursor
// image is then refused by the conversion.
void SkervalinDriver_fbuffer::allocateCursorMemory()
{
    cursorPixels = static_cast<UInt8*>(allocateMapped(kSkervalinCursorMemorySize, cursorMemory, cursorMap));
}

void* SkervalinDriver_fbuffer::allocateMapped(UInt32 size, IOBufferMemoryDescriptor*& memory, IOMemoryMap*& map)
{
    memory = IOBufferMemoryDescriptor::withCapacity(size, kIODirectionInOut, false);
    if (memory)
        map = memory->map();
    return map ? reinterpret_cast<void*>(map->getVirtualAddress()) : nullptr;
}

void SkervalinDriver_fbuffer::releaseMapped(IOBufferMemoryDescriptor*& memory, IOMemoryMap*& map)
{
    if (map)
        map->release();
    map = nullptr;
    if (memory)
        memory->release();
    memory = nullptr;
}

IODeviceMemory* SkervalinDriver_fbuffer::getApertureRange(IOPixelAperture aperture)
{
    (void)aperture;
    IOLog("SkervalinFrameBuffer: getApertureRange,mode: %x\n", (unsigned)currentMode);
    // No memory, or a current mode the table no longer holds: no aperture.
    SkervalinFramebufferModeInfo info;
    if (!vram || modeInfo(currentMode, &info) != kIOReturnSuccess)
        return nullptr;
    const uint64_t length = ((uint64_t)info.width * 4 + kRowPadding) * info.height + kAperturePadding;
    return IODeviceMemory::withSubRange(vram, 0, length);
}

IODeviceMemory* SkervalinDriver_fbuffer::getVRAMRange()
{
    IOLog("SkervalinFrameBuffer: getVRAMRange\n");
    if (!vram)
        return nullptr;
    vram->retain();
    return vram;
}

// --- modes ---

IOItemCount SkervalinDriver_fbuffer::getDisplayModeCount()
{
    IOLog("SkervalinFrameBuffer: getDisplayModeCount\n");
    return modeCount();
}

IOReturn SkervalinDriver_fbuffer::getDisplayModes(IODisplayModeID* allDisplayModes)
{
    IOLog("SkervalinFrameBuffer: getDisplayModes\n");
    if (!allDisplayModes)
        return kIOReturnBadArgument;
    const UInt32 count = modeCount();
    for (UInt32 i = 0; i < count; ++i)
        allDisplayModes[i] = (IODisplayModeID)(i + 1);
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_fbuffer::getCurrentDisplayMode(IODisplayModeID* displayMode, IOIndex* depth)
{
    IOLog("SkervalinFrameBuffer: getCurrentDisplayMode\n");
    if (!displayMode || !depth)
        return kIOReturnBadArgument;
    *displayMode = currentMode;
    *depth = 0;
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_fbuffer::setDisplayMode(IODisplayModeID displayMode, IOIndex depth)
{
    IOLog("SkervalinFrameBuffer: setDisplayMode(%x,%d)\n", (unsigned)displayMode, (int)depth);
    if (displayMode >= 1 && (UInt32)displayMode <= modeCount() && depth == 0) {
        currentMode = displayMode;
        return kIOReturnSuccess;
    }
    IOLog("SkervalinFrameBuffer: unsupported mode!\n");
    return kIOReturnUnsupportedMode;
}

IOReturn SkervalinDriver_fbuffer::getInformationForDisplayMode(IODisplayModeID displayMode,
                                                               IODisplayModeInformation* info)
{
    IOLog("SkervalinFrameBuffer: getInformationForDisplayMode\n");
    SkervalinFramebufferModeInfo mode;
    IOReturn result = modeInfo(displayMode, &mode);
    if (result != kIOReturnSuccess)
        return result;
    if (!info)
        return kIOReturnBadArgument;
    memset(info, 0, sizeof *info);
    info->nominalWidth = mode.width;
    info->nominalHeight = mode.height;
    info->refreshRate = kRefreshRate60Hz;
    info->maxDepthIndex = 0;
    info->flags = kModeFlags;
    return kIOReturnSuccess;
}

// --- pixel formats ---

const char* SkervalinDriver_fbuffer::getPixelFormats()
{
    IOLog("SkervalinFrameBuffer: getPixelFormats\n");
    return kPixelFormats;
}

UInt64 SkervalinDriver_fbuffer::getPixelFormatsForDisplayMode(IODisplayModeID displayMode, IOIndex depth)
{
    (void)displayMode;
    (void)depth;
    IOLog("SkervalinFrameBuffer: getPixelFormatsForDisplayMode\n");
    return 0;
}

IOReturn SkervalinDriver_fbuffer::getPixelInformation(IODisplayModeID displayMode, IOIndex depth,
                                                      IOPixelAperture aperture,
                                                      IOPixelInformation* pixelInfo)
{
    IOLog("SkervalinFrameBuffer: getPixelInformation(mode=%x, depth=%x, aperture=%x)\n",
          (unsigned)displayMode, (unsigned)depth, (unsigned)aperture);
    if (depth != 0) {
        IOLog("SkervalinFrameBuffer: Unsupported!\n");
        return kIOReturnUnsupportedMode;
    }
    SkervalinFramebufferModeInfo mode;
    IOReturn result = modeInfo(displayMode, &mode);
    if (result != kIOReturnSuccess)
        return result;
    if (!pixelInfo)
        return kIOReturnBadArgument;

    memset(pixelInfo, 0, sizeof *pixelInfo);
    IOLog("SkervalinFrameBuffer: returning for %d x %d\n", (int)mode.width, (int)mode.height);
    pixelInfo->bytesPerRow = mode.width * 4 + kRowPadding;
    pixelInfo->bytesPerPlane = 0;
    pixelInfo->bitsPerPixel = 32;
    pixelInfo->pixelType = kIORGBDirectPixels;
    pixelInfo->componentCount = 3;
    pixelInfo->bitsPerComponent = 8;
    pixelInfo->componentMasks[0] = 0xFF0000;
    pixelInfo->componentMasks[1] = 0x00FF00;
    pixelInfo->componentMasks[2] = 0x0000FF;
    snprintf(pixelInfo->pixelFormat, sizeof pixelInfo->pixelFormat, "%s", IO32BitDirectPixels);
    pixelInfo->flags = 0;
    pixelInfo->activeWidth = mode.width;
    pixelInfo->activeHeight = mode.height;
    IOLog("SkervalinFrameBuffer: Pixel Data: bytesPerRow=%d bytesPerPlane=%d bitsPerPixel=%d "
          "pixelType=%d components=%d bitsPerComponent=%d pixelformat=%s width=%d height=%d "
          "masks(%x,%x,%x)\n",
          (int)pixelInfo->bytesPerRow, (int)pixelInfo->bytesPerPlane, (int)pixelInfo->bitsPerPixel,
          (int)pixelInfo->pixelType, (int)pixelInfo->componentCount,
          (int)pixelInfo->bitsPerComponent, pixelInfo->pixelFormat, (int)pixelInfo->activeWidth,
          (int)pixelInfo->activeHeight, (unsigned)pixelInfo->componentMasks[0],
          (unsigned)pixelInfo->componentMasks[1], (unsigned)pixelInfo->componentMasks[2]);
    return kIOReturnSuccess;
}

// --- attributes ---

IOReturn SkervalinDriver_fbuffer::getAttribute(IOSelect attribute, uintptr_t* value)
{
    IOLog("SkervalinFrameBuffer: getAttribute(%s).\n", CodeText(attribute).text);
    return logValueAndAnswer(value, IOFramebuffer::getAttribute(attribute, value));
}

IOReturn SkervalinDriver_fbuffer::setAttribute(IOSelect attribute, uintptr_t value)
{
    IOReturn result = IOFramebuffer::setAttribute(attribute, value);
    if (attribute == kIOPowerAttribute) {
        if (value) {
            handleEvent(kIOFBNotifyWillPowerOn);
            handleEvent(kIOFBNotifyDidPowerOn);
        } else {
            handleEvent(kIOFBNotifyWillPowerOff);
            handleEvent(kIOFBNotifyDidPowerOff);
        }
        result = kIOReturnSuccess;
    } else if (attribute == kIOCapturedAttribute && !capturedSeen) {
        capturedSeen = true;
        connectChangeInterrupt(this, nullptr);
    }
    IOLog("SkervalinFrameBuffer: setAttribute(%s,%x)=%x\n", CodeText(attribute).text,
          (unsigned)value, (unsigned)result);
    return result;
}

IOItemCount SkervalinDriver_fbuffer::getConnectionCount()
{
    IOLog("SkervalinFrameBuffer: GetConnectionCount()=1\n");
    return 1;
}

IOReturn SkervalinDriver_fbuffer::setAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                                            uintptr_t value)
{
    switch (attribute) {
    case kConnectionPower:
        return kIOReturnSuccess;
    case kConnectionProbe:
        IOLog("SkervalinFrameBuffer: Sense!\n");
        connectChangeInterrupt(this, nullptr);
        return kIOReturnSuccess;
    default: {
        IOReturn result = IOFramebuffer::setAttributeForConnection(connectIndex, attribute, value);
        IOLog("SkervalinFrameBuffer: setAttributeForConnection(%d,%s,%x)=%x\n", (int)connectIndex,
              CodeText(attribute).text, (unsigned)value, (unsigned)result);
        return result;
    }
    }
}

IOReturn SkervalinDriver_fbuffer::getAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                                            uintptr_t* value)
{
    IOLog("SkervalinFrameBuffer: getAttributeForConnection(%d,%s).\n", (int)connectIndex,
          CodeText(attribute).text);
    switch (attribute) {
    // Presence follows Connect and Disconnect: the display system asks this
    // after every connectChangeInterrupt and adds or removes the display.
    case kConnectionEnable:
    case kConnectionCheckEnable:
        if (value)
            *value = connected ? 1 : 0;
        return kIOReturnSuccess;
    case kConnectionSupportsHLDDCSense:
        if (value)
            *value = 0;
        return kIOReturnSuccess;
    default:
        return logValueAndAnswer(
            value, IOFramebuffer::getAttributeForConnection(connectIndex, attribute, value));
    }
}

// --- display identification ---

bool SkervalinDriver_fbuffer::hasDDCConnect(IOIndex connectIndex)
{
    IOLog("hasDDCConnect(%d)\n", (int)connectIndex);
    return true;
}

IOReturn SkervalinDriver_fbuffer::getDDCBlock(IOIndex connectIndex, UInt32 blockNumber,
                                              IOSelect blockType, IOOptionBits options, UInt8* data,
                                              IOByteCount* length)
{
    IOLog("getDDCBlock(connectIndex: %d, blockNumber: %u, blockType: %u, options: %u)\n",
          (int)connectIndex, (unsigned)blockNumber, (unsigned)blockType, (unsigned)options);
    // The block is always 128 bytes; a buffer said to be smaller is refused
    // rather than overrun.
    if (!data || !length || *length < kDDCBlockSize)
        return kIOReturnBadArgument;

    memset(data, 0, kDDCBlockSize);
    data[8] = 0xCE; // manufacturer
    data[9] = 0x7E;
    data[10] = (UInt8)(0x38 + displayIndex); // product code, one per display
    data[11] = 0x66;
    data[18] = 1; // structure version
    data[57] = 0xFC; // first descriptor: the display name
    char name[13] = {};
    snprintf(name, sizeof name, "Skervalin_%d", (int)displayIndex);
    memcpy(data + 59, name, sizeof name);
    *length = kDDCBlockSize;
    return kIOReturnSuccess;
}

// --- hardware cursor ---

IOReturn SkervalinDriver_fbuffer::setCursorImage(void* cursorImage)
{
    IOHardwareCursorDescriptor description = {};
    description.majorVersion = 1;
    description.minorVersion = 0;
    description.height = kSkervalinCursorMaxSize;
    description.width = kSkervalinCursorMaxSize;
    description.bitDepth = 32;

    IOHardwareCursorInfo info = {};
    info.majorVersion = 1;
    info.minorVersion = 0;
    info.hardwareCursorData = cursorPixels;

    bool converted = convertCursorImage(cursorImage, &description, &info);
    IOLog("SkervalinFrameBuffer: convertCursorImage()=%s\n", converted ? "true" : "false");
    if (!converted)
        return kIOReturnUnsupported;
    IOLog("SkervalinFrameBuffer: cursor size: %d x %d\n", (int)info.cursorWidth,
          (int)info.cursorHeight);
    cursorWidth = (SInt32)info.cursorWidth;
    cursorHeight = (SInt32)info.cursorHeight;
    if (SkervalinDriver_client* client = cursorClient())
        client->FireCursorImageChanged();
    return kIOReturnSuccess;
}

// Runs for every pointer move: three stores and at most one message.
IOReturn SkervalinDriver_fbuffer::setCursorState(SInt32 x, SInt32 y, bool visible)
{
    cursorX = x;
    cursorY = y;
    cursorVisible = visible;
    if (SkervalinDriver_client* client = cursorClient())
        client->FireCursorStateChanged();
    return kIOReturnSuccess;
}
