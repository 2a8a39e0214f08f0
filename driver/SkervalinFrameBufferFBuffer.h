// SPDX-License-Identifier: GPL-3.0-or-later
// One virtual display: a framebuffer with one connector that offers the
// service's modes in one 32-bit pixel format, pixel memory the display system
// draws into and the host maps, identification data and a hardware cursor.
// It is present only while the host has it connected.
#pragma once

#include "SkervalinDriverInterface.h"

#include <IOKit/IOBufferMemoryDescriptor.h>
#include <IOKit/graphics/IOFramebuffer.h>

class SkervalinDriver_ZerimStudio;
class SkervalinDriver_client;

// Cursor images up to 320 x 320 pixels of 32 bits, with room to spare.
enum { kSkervalinCursorMaxSize = 320 };

class SkervalinDriver_fbuffer : public IOFramebuffer {
    OSDeclareDefaultStructors(SkervalinDriver_fbuffer)
public:
    // Thread: the host's user-client call, through the service.
    virtual IOReturn Connect(UInt32 mode);
    virtual IOReturn Disconnect();
    virtual SInt32 State();

    bool init(OSDictionary* dictionary = nullptr) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;

    // Threads: the display system's, from here down.
    IODeviceMemory* getApertureRange(IOPixelAperture aperture) override;
    IODeviceMemory* getVRAMRange() override;
    IOReturn enableController() override;
    const char* getPixelFormats() override;
    IOItemCount getDisplayModeCount() override;
    IOReturn getDisplayModes(IODisplayModeID* allDisplayModes) override;
    IOReturn getInformationForDisplayMode(IODisplayModeID displayMode,
                                          IODisplayModeInformation* info) override;
    UInt64 getPixelFormatsForDisplayMode(IODisplayModeID displayMode, IOIndex depth) override;
    IOReturn getPixelInformation(IODisplayModeID displayMode, IOIndex depth,
                                 IOPixelAperture aperture, IOPixelInformation* pixelInfo) override;
    IOReturn getCurrentDisplayMode(IODisplayModeID* displayMode, IOIndex* depth) override;
    IOReturn setDisplayMode(IODisplayModeID displayMode, IOIndex depth) override;
    IOReturn setAttribute(IOSelect attribute, uintptr_t value) override;
    IOReturn getAttribute(IOSelect attribute, uintptr_t* value) override;
    IOItemCount getConnectionCount() override;
    IOReturn setAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                       uintptr_t value) override;
    IOReturn getAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                       uintptr_t* value) override;
    IOReturn setCursorImage(void* cursorImage) override;
    IOReturn setCursorState(SInt32 x, SInt32 y, bool visible) override;
    // Advances the frame counter and tells the clients that asked.
    void frameDrawn(UInt64 sequence, bool notice) override;
    // Kept in the frame counter, where the host reads it.
    void displayExtendsDesktop(bool extends) override;
    bool hasDDCConnect(IOIndex connectIndex) override;
    IOReturn getDDCBlock(IOIndex connectIndex, UInt32 blockNumber, IOSelect blockType,
                         IOOptionBits options, UInt8* data, IOByteCount* length) override;

protected:
    void free() override;

private:
    friend class SkervalinDriver_ZerimStudio; // sets displayIndex
    friend class SkervalinDriver_client;      // reads the cursor and the memory

    void allocateCursorMemory();
    void allocateFrameCounter();
    void releaseFrameCounter();
    // A buffer of `size` bytes and the driver's own mapping of it: the
    // mapping's address, or null (and whatever could be made) on failure.
    static void* allocateMapped(UInt32 size, IOBufferMemoryDescriptor*& memory, IOMemoryMap*& map);
    static void releaseMapped(IOBufferMemoryDescriptor*& memory, IOMemoryMap*& map);
    void releaseMemory();
    IOReturn modeInfo(IODisplayModeID mode, SkervalinFramebufferModeInfo* info) const;
    UInt32 modeCount() const;
    SkervalinDriver_client* cursorClient() const;

    SkervalinDriver_ZerimStudio* driver = nullptr;
    IOMemoryMap* cursorMap = nullptr;
    UInt8* cursorPixels = nullptr;
    UInt32 vramSize = 0;
    bool capturedSeen = false;
    bool connected = false;
    SInt32 currentMode = 0;
    IOBufferMemoryDescriptor* cursorMemory = nullptr;
    IOBufferMemoryDescriptor* vram = nullptr;
    SInt32 cursorWidth = 0;
    SInt32 cursorHeight = 0;
    SInt32 cursorX = 0;
    SInt32 cursorY = 0;
    bool cursorVisible = false;
    SInt32 displayIndex = 0;
    // Memory type 2 and the driver's own mapping of it; null until
    // enableController, or when it could not be allocated.
    IOBufferMemoryDescriptor* frameCounterMemory = nullptr;
    IOMemoryMap* frameCounterMap = nullptr;
    SkervalinFrameCounter* frameCounter = nullptr;
};
