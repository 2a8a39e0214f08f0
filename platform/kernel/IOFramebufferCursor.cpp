// SPDX-License-Identifier: GPL-3.0-or-later
// Cursor conversion: the display system's 32-bit images are copied row by row
// into the driver's cursor memory, which the host reads with a row length of
// the image width.
#include <IOKit/graphics/IOFramebuffer.h>

#include <cstring>

bool IOFramebuffer::convertCursorImage(void* cursorImage, IOHardwareCursorDescriptor* description,
                                       IOHardwareCursorInfo* cursor)
{
    const auto* image = static_cast<const IOFramebufferCursorImage*>(cursorImage);
    if (!image || !description || !cursor || !cursor->hardwareCursorData || !image->pixels)
        return false;
    if (description->bitDepth != 32)
        return false;
    if (image->width == 0 || image->height == 0 || image->width > description->width ||
        image->height > description->height)
        return false;
    if (image->hotSpotX < 0 || image->hotSpotY < 0 || (UInt32)image->hotSpotX >= image->width ||
        (UInt32)image->hotSpotY >= image->height)
        return false;
    const size_t rowBytes = (size_t)image->width * 4;
    const size_t sourceStride = image->rowBytes ? image->rowBytes : rowBytes;
    if (sourceStride < rowBytes)
        return false;

    const auto* source = reinterpret_cast<const UInt8*>(image->pixels);
    for (UInt32 row = 0; row < image->height; ++row)
        memcpy(cursor->hardwareCursorData + row * rowBytes, source + row * sourceStride, rowBytes);
    cursor->cursorWidth = image->width;
    cursor->cursorHeight = image->height;
    cursor->cursorHotSpotX = (UInt16)image->hotSpotX;
    cursor->cursorHotSpotY = (UInt16)image->hotSpotY;
    return true;
}
