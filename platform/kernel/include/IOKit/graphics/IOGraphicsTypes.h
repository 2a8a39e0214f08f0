// SPDX-License-Identifier: GPL-3.0-or-later
// Records and codes a framebuffer shares with the display system.
#pragma once

#include <IOKit/IOTypes.h>

#ifndef kIOReturnUnsupportedMode
#define kIOReturnUnsupportedMode iokit_common_err(0x2e6)
#endif

typedef SInt32 IODisplayModeID;
typedef IOIndex IOPixelAperture;
typedef IOFixed IOFixed1616;
typedef char IOPixelEncoding[64];

enum { kIOFBSystemAperture = 0 };

// Pixel types and the one encoding the virtual displays use.
enum { kIORGBDirectPixels = 2 };
#define IO32BitDirectPixels "--------RRRRRRRRGGGGGGGGBBBBBBBB"

enum {
    kDisplayModeValidFlag = 0x00000001,
    kDisplayModeAlwaysShowFlag = 0x00000008,
};

struct IODisplayModeInformation {
    UInt32 nominalWidth;
    UInt32 nominalHeight;
    IOFixed1616 refreshRate;
    IOIndex maxDepthIndex;
    UInt32 flags;
    UInt16 imageWidth;
    UInt16 imageHeight;
    UInt32 reserved[3];
};
static_assert(sizeof(IODisplayModeInformation) == 36);

struct IOPixelInformation {
    UInt32 bytesPerRow;
    UInt32 bytesPerPlane;
    UInt32 bitsPerPixel;
    UInt32 pixelType;
    UInt32 componentCount;
    UInt32 bitsPerComponent;
    UInt32 componentMasks[8 * 2];
    IOPixelEncoding pixelFormat;
    IOOptionBits flags;
    UInt32 activeWidth;
    UInt32 activeHeight;
    UInt32 reserved[2];
};
static_assert(sizeof(IOPixelInformation) == 172);

// Four-character codes, as the platform builds them ('powr' is 0x706F7772).
constexpr IOSelect IOFourCC(const char (&code)[5])
{
    return (IOSelect)(UInt8)code[0] << 24 | (IOSelect)(UInt8)code[1] << 16 |
           (IOSelect)(UInt8)code[2] << 8 | (IOSelect)(UInt8)code[3];
}

// Framebuffer attributes.
enum : IOSelect {
    kIOPowerAttribute = IOFourCC("powr"),
    kIOCapturedAttribute = IOFourCC("capd"),
};

// Connection attributes.
enum : IOSelect {
    kConnectionEnable = IOFourCC("enab"),
    kConnectionCheckEnable = IOFourCC("cena"),
    kConnectionProbe = IOFourCC("prob"),
    kConnectionPower = IOFourCC("powr"),
    kConnectionSupportsHLDDCSense = IOFourCC("hddc"),
};

// Framebuffer notifications (handleEvent).
enum : IOIndex {
    kIOFBNotifyDisplayModeWillChange = 1,
    kIOFBNotifyDisplayModeDidChange = 2,
    kIOFBNotifyWillSleep = 3,
    kIOFBNotifyDidWake = 4,
    kIOFBNotifyDidPowerOff = 5,
    kIOFBNotifyWillPowerOn = 6,
    kIOFBNotifyWillPowerOff = 7,
    kIOFBNotifyDidPowerOn = 8,
};

// What a hardware cursor can show, as a driver announces it to the conversion.
struct IOHardwareCursorDescriptor {
    UInt16 majorVersion;
    UInt16 minorVersion;
    UInt32 height;
    UInt32 width;
    UInt32 bitDepth;
    UInt32 maskBitDepth;
    UInt32 numColors;
    UInt32* colorEncodings;
    UInt32 flags;
    UInt32 supportedSpecialEncodings;
    UInt32 specialEncodings[16];
};

struct IOColorEntry {
    UInt16 index;
    UInt16 red;
    UInt16 green;
    UInt16 blue;
};

// Where a conversion writes, and what it reports back.
struct IOHardwareCursorInfo {
    UInt16 majorVersion;
    UInt16 minorVersion;
    UInt32 cursorHeight;
    UInt32 cursorWidth;
    IOColorEntry* colorMap;
    UInt8* hardwareCursorData;
    UInt16 cursorHotSpotX;
    UInt16 cursorHotSpotY;
    UInt32 reserved[5];
};

// The cursor image the display system passes to setCursorImage (as its
// void* argument): rows of 32-bit pixels, alpha in the top byte, then red,
// green, blue.
struct IOFramebufferCursorImage {
    UInt32 width;
    UInt32 height;
    SInt32 hotSpotX;
    SInt32 hotSpotY;
    UInt32 rowBytes; // bytes from one row to the next; 0 means width * 4
    const UInt32* pixels;
};
