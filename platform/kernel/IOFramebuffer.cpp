// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/graphics/IOFramebuffer.h>

#include <atomic>

OSDefineMetaClassAndAbstractStructors(IOFramebuffer, IOService)

namespace {

std::atomic<IOFramebufferListener*> gListener{nullptr};

} // namespace

void IOFramebuffer::setListener(IOFramebufferListener* listener)
{
    gListener.store(listener);
}

bool IOFramebuffer::start(IOService* provider)
{
    if (!IOService::start(provider))
        return false;
    registerService();
    return true;
}

IOReturn IOFramebuffer::open()
{
    if (!opened_) {
        opened_ = true;
        openResult_ = enableController();
    }
    return openResult_;
}

IOReturn IOFramebuffer::enableController()
{
    return kIOReturnSuccess;
}

IODeviceMemory* IOFramebuffer::getVRAMRange()
{
    return nullptr;
}

IOReturn IOFramebuffer::setDisplayMode(IODisplayModeID displayMode, IOIndex depth)
{
    (void)displayMode;
    (void)depth;
    return kIOReturnUnsupported;
}

IOReturn IOFramebuffer::setAttribute(IOSelect attribute, uintptr_t value)
{
    (void)attribute;
    (void)value;
    return kIOReturnUnsupported;
}

IOReturn IOFramebuffer::getAttribute(IOSelect attribute, uintptr_t* value)
{
    (void)attribute;
    (void)value;
    return kIOReturnUnsupported;
}

IOItemCount IOFramebuffer::getConnectionCount()
{
    return 1;
}

IOReturn IOFramebuffer::setAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                                  uintptr_t value)
{
    (void)connectIndex;
    (void)attribute;
    (void)value;
    return kIOReturnUnsupported;
}

IOReturn IOFramebuffer::getAttributeForConnection(IOIndex connectIndex, IOSelect attribute,
                                                  uintptr_t* value)
{
    (void)connectIndex;
    (void)attribute;
    (void)value;
    return kIOReturnUnsupported;
}

IOReturn IOFramebuffer::setCursorImage(void* cursorImage)
{
    (void)cursorImage;
    return kIOReturnUnsupported;
}

IOReturn IOFramebuffer::setCursorState(SInt32 x, SInt32 y, bool visible)
{
    (void)x;
    (void)y;
    (void)visible;
    return kIOReturnUnsupported;
}

void IOFramebuffer::frameDrawn(UInt64 sequence, bool notice)
{
    (void)sequence;
    (void)notice;
}

void IOFramebuffer::displayExtendsDesktop(bool extends)
{
    (void)extends;
}

bool IOFramebuffer::hasDDCConnect(IOIndex connectIndex)
{
    (void)connectIndex;
    return false;
}

IOReturn IOFramebuffer::getDDCBlock(IOIndex connectIndex, UInt32 blockNumber, IOSelect blockType,
                                    IOOptionBits options, UInt8* data, IOByteCount* length)
{
    (void)connectIndex;
    (void)blockNumber;
    (void)blockType;
    (void)options;
    (void)data;
    (void)length;
    return kIOReturnUnsupported;
}

void IOFramebuffer::connectChangeInterrupt(IOFramebuffer* inst, void* delay)
{
    (void)delay;
    IOFramebufferListener* listener = gListener.load();
    if (inst && listener)
        listener->connectChanged(inst);
}

IOReturn IOFramebuffer::handleEvent(IOIndex event, void* info)
{
    if (IOFramebufferListener* listener = gListener.load())
        listener->framebufferEvent(this, event, info);
    return kIOReturnSuccess;
}
