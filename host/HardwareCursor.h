// SPDX-License-Identifier: GPL-3.0-or-later
// The display's hardware cursor as the host follows it: the driver's cursor
// memory and state, read again whenever the driver's cursor notifications
// say they changed, kept as a copy of our own so that the picture never
// shows an image the display system is halfway through replacing. The
// frame loop draws it into what the viewers get (CursorPicture.h).
#pragma once

#include <IOKit/IOKitLib.h>

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

#include "CursorPicture.h"
#include "RunLoopPort.h"


class HardwareCursor : public QObject {
    Q_OBJECT

public:
    explicit HardwareCursor(QObject* parent = nullptr);
    ~HardwareCursor() override;

    // Main thread, beside the pixel memory: maps the selected framebuffer's
    // cursor memory, asks for its cursor notifications and reads image and
    // state; unmap lets go of them.
    void map(io_connect_t connection);
    void unmap(io_connect_t connection);

    // The pointer on a `width` x `height` picture of the display; not shown
    // while it is hidden, on another monitor or wholly off the picture.
    CursorPicture picture(int width, int height) const;

signals:
    // The pointer moved, was shown or hidden, or took another image.
    void changed();

private:
    // The port's thread (the main thread), once per result.
    static void notified(void* reference, IOReturn result, void** arguments, uint32_t count);
    void drain();
    // Each true when what it read differs from what was kept.
    bool readState();
    bool readImage(int32_t width, int32_t height);

    io_connect_t connection_ = IO_OBJECT_NULL;
    unsigned char* memory_ = nullptr;
    uint32_t memoryLength_ = 0;
    RunLoopPort port_{[this] { drain(); }};
    bool stateChanged_ = false;
    bool imageChanged_ = false;

    int32_t x_ = 0;
    int32_t y_ = 0;
    bool visible_ = false;
    std::vector<uint32_t> image_;
    int width_ = 0;
    int height_ = 0;
    uint64_t serial_ = 0;
};
