// SPDX-License-Identifier: GPL-3.0-or-later
// A graphics device with one or more connectors, driven by the display system.
//
// Seam for the display system (hold the kernel gate for every call):
//   IORegistry::findServices("IOFramebuffer")  // every started framebuffer
//   fb->open()                                  // enableController, once
//   fb->getAttributeForConnection(0, kConnectionEnable, &value), modes,
//   pixel information, setDisplayMode, getApertureRange(kIOFBSystemAperture)
//   then ->map(), setCursorImage(&image) with an IOFramebufferCursorImage,
//   setCursorState(x, y, visible), frameDrawn(sequence, notice) after each
//   frame that changed pixels; displayExtendsDesktop(extends) once, after open.
// What the framebuffer reports back arrives at the listener installed with
// IOFramebuffer::setListener: connectChanged when a connector's state changed
// (probe the connection again), framebufferEvent for handleEvent. Both are
// called inside driver code with the gate held: queue the work.
#pragma once

#include <IOKit/IODeviceMemory.h>
#include <IOKit/IOService.h>
#include <IOKit/graphics/IOGraphicsTypes.h>

class IOFramebuffer;

class IOFramebufferListener {
public:
    virtual ~IOFramebufferListener() = default;
    virtual void connectChanged(IOFramebuffer* framebuffer) { (void)framebuffer; }
    virtual void framebufferEvent(IOFramebuffer* framebuffer, IOIndex event, void* info)
    {
        (void)framebuffer;
        (void)event;
        (void)info;
    }
};

class IOFramebuffer : public IOService {
    OSDeclareAbstractStructors(IOFramebuffer)
public:
    // The base also publishes the framebuffer.
    bool start(IOService* provider) override;

    // The display system opens a framebuffer before it uses it: the first
    // call runs enableController, later calls answer what it answered.
    IOReturn open();
    bool isOpen() const { return opened_; }

    // Operations a framebuffer driver provides. Threads: the display system's.
    virtual IOReturn enableController();
    virtual IODeviceMemory* getApertureRange(IOPixelAperture aperture) = 0; // caller releases
    virtual IODeviceMemory* getVRAMRange();                                 // caller releases
    virtual const char* getPixelFormats() = 0;
    virtual IOItemCount getDisplayModeCount() = 0;
    virtual IOReturn getDisplayModes(IODisplayModeID* allDisplayModes) = 0;
    virtual IOReturn getInformationForDisplayMode(IODisplayModeID displayMode,
                                                  IODisplayModeInformation* info) = 0;
    virtual UInt64 getPixelFormatsForDisplayMode(IODisplayModeID displayMode, IOIndex depth) = 0;
    virtual IOReturn getPixelInformation(IODisplayModeID displayMode, IOIndex depth,
                                         IOPixelAperture aperture,
                                         IOPixelInformation* pixelInfo) = 0;
    virtual IOReturn getCurrentDisplayMode(IODisplayModeID* displayMode, IOIndex* depth) = 0;
    virtual IOReturn setDisplayMode(IODisplayModeID displayMode, IOIndex depth);

    // Base answers: unsupported, value untouched.
    virtual IOReturn setAttribute(IOSelect attribute, uintptr_t value);
    virtual IOReturn getAttribute(IOSelect attribute, uintptr_t* value);
    virtual IOItemCount getConnectionCount();
    virtual IOReturn setAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                               uintptr_t value);
    virtual IOReturn getAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                               uintptr_t* value);

    // cursorImage is an IOFramebufferCursorImage.
    virtual IOReturn setCursorImage(void* cursorImage);
    virtual IOReturn setCursorState(SInt32 x, SInt32 y, bool visible);

    // The display system has finished drawing a frame that changed pixels;
    // `sequence` numbers those frames of this framebuffer from 1; `notice`:
    // the frame is the display system's notice in place of the desktop's
    // picture. Thread: a display thread, gate held. Base: nothing.
    virtual void frameDrawn(UInt64 sequence, bool notice);
    // The display system makes this framebuffer's display a monitor of the
    // user's own desktop (`extends`), or draws it itself. Thread: the
    // display system's, gate held, once when it takes the framebuffer on,
    // after open. Base: nothing.
    virtual void displayExtendsDesktop(bool extends);

    virtual bool hasDDCConnect(IOIndex connectIndex);
    virtual IOReturn getDDCBlock(IOIndex connectIndex, UInt32 blockNumber, IOSelect blockType,
                                 IOOptionBits options, UInt8* data, IOByteCount* length);

    // Tells the display system that a connector changed.
    static void connectChangeInterrupt(IOFramebuffer* inst, void* delay);
    // Sends a framebuffer notification (kIOFBNotify...).
    IOReturn handleEvent(IOIndex event, void* info = nullptr);

    // Converts an IOFramebufferCursorImage into rows of cursorWidth 32-bit
    // pixels at cursor->hardwareCursorData, filling in the size and hot spot.
    // Refused (false, nothing written): a missing record, image or target, a
    // bit depth other than 32, an empty image, one larger than the
    // descriptor's width or height, or a hot spot outside the image.
    bool convertCursorImage(void* cursorImage, IOHardwareCursorDescriptor* description,
                            IOHardwareCursorInfo* cursor);

    // Process-wide; null removes the listener.
    static void setListener(IOFramebufferListener* listener);

private:
    bool opened_ = false;
    IOReturn openResult_ = kIOReturnSuccess;
};
