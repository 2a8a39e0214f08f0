// SPDX-License-Identifier: GPL-3.0-or-later
#include "HardwareCursor.h"


#include <cstring>

#include "SkervalinFrameBuffer.h"

HardwareCursor::HardwareCursor(QObject* parent) : QObject(parent) {}

HardwareCursor::~HardwareCursor() = default;

void HardwareCursor::map(io_connect_t connection)
{
    unmap(connection);
    int32_t width = 0, height = 0;
    memory_ = SkervalinFramebufferDriverMapCursor(connection, &memoryLength_, &width, &height);
    if (!memory_) {
        memoryLength_ = 0;
        return;
    }
    connection_ = connection;
    // Told of changes before reading, so none falls between the read and the
    // first notification. Refused while another connection has them: the
    // pointer then stays as read here.
    if (IONotificationPortRef port = port_.get())
        SkervalinFramebufferDriverEnableCursorEvents(connection, IONotificationPortGetMachPort(port),
                                                     &HardwareCursor::notified, this);
    SkervalinFramebufferDriverGetCursorResolution(connection, &width, &height);
    readImage(width, height);
    readState();
}

void HardwareCursor::unmap(io_connect_t connection)
{
    if (connection_ == IO_OBJECT_NULL) return;
    SkervalinFramebufferDriverDisableCursorEvents(connection);
    SkervalinFramebufferDriverUnmapCursor(connection, memory_);
    memory_ = nullptr;
    memoryLength_ = 0;
    connection_ = IO_OBJECT_NULL;
    visible_ = false;
    stateChanged_ = imageChanged_ = false;
}

CursorPicture HardwareCursor::picture(int width, int height) const
{
    if (!visible_ || image_.empty()) return {};
    if (int64_t(x_) >= width || int64_t(y_) >= height || int64_t(x_) + width_ <= 0 || int64_t(y_) + height_ <= 0)
        return {};
    return {image_.data(), width_, height_, x_, y_, serial_};
}

void HardwareCursor::notified(void* reference, IOReturn result, void** arguments, uint32_t count)
{
    if (result != kIOReturnSuccess || count < 1) return;
    auto* cursor = static_cast<HardwareCursor*>(reference);
    if (uint64_t(reinterpret_cast<uintptr_t>(arguments[0])) == kSkervalinCursorImageChanged)
        cursor->imageChanged_ = true;
    else
        cursor->stateChanged_ = true;
}

// Every result waiting is taken first, then the driver is asked once: a burst
// of moves costs one query, and a result dropped while the port was full
// loses nothing, as the query comes after it.
void HardwareCursor::drain()
{
    IONotificationPortDispatchPending(port_.get());
    if (connection_ == IO_OBJECT_NULL) {
        stateChanged_ = imageChanged_ = false;
        return;
    }
    bool moved = false;
    if (imageChanged_) {
        imageChanged_ = false;
        int32_t width = 0, height = 0;
        SkervalinFramebufferDriverGetCursorResolution(connection_, &width, &height);
        moved = readImage(width, height);
    }
    if (stateChanged_) {
        stateChanged_ = false;
        moved = readState() || moved;
    }
    if (moved) emit changed();
}

bool HardwareCursor::readState()
{
    int32_t x = 0, y = 0;
    bool visible = false;
    SkervalinFramebufferDriverGetCursorState(connection_, &x, &y, &visible);
    // Moves while hidden change no picture.
    const bool changed = visible != visible_ || (visible && (x != x_ || y != y_));
    x_ = x;
    y_ = y;
    visible_ = visible;
    return changed;
}

// The notifications tell of every framebuffer's images, the query of the
// selected one's: an image that is still the same is no change.
bool HardwareCursor::readImage(int32_t width, int32_t height)
{
    const uint64_t bytes = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) * 4 : 0;
    if (bytes == 0 || bytes > memoryLength_) {
        if (image_.empty()) return false;
        image_.clear();
        width_ = height_ = 0;
        ++serial_;
        return true;
    }
    if (width == width_ && height == height_ && std::memcmp(image_.data(), memory_, bytes) == 0) return false;
    const auto* words = reinterpret_cast<const uint32_t*>(memory_);
    image_.assign(words, words + bytes / 4);
    width_ = width;
    height_ = height;
    ++serial_;
    return true;
}
