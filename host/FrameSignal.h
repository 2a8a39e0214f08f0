// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame loop learns of the display's frames: the driver's frame
// counter, mapped beside the pixel memory, and a wake-up on the frame port
// whenever a counter moves. With a driver that has no counter the signal is
// not available and the loop polls the picture as it always did.
#pragma once

#include <IOKit/IOKitLib.h>
#include <SkervalinDriverInterface.h>

#include <QObject>

#include <cstdint>
#include <memory>

#include "RunLoopPort.h"


class FrameSignal : public QObject {
    Q_OBJECT

public:
    explicit FrameSignal(QObject* parent = nullptr);
    ~FrameSignal() override;

    // Main thread: maps the selected framebuffer's counter and asks for the
    // wake-ups; unmap lets go of both. Frames finished before the mapping
    // are not new: map before the display goes on, and its first frame is.
    void map(io_connect_t connection);
    void unmap(io_connect_t connection);

    // The counter is mapped: the loop may wait for frames.
    bool available() const { return counter != nullptr; }
    // A frame finished since the last take, or since the counter was mapped.
    bool hasNewFrame() const { return newFrames() != 0; }
    // Frames finished since the last take, or since the counter was mapped.
    uint64_t newFrames() const;
    // Marks the frames finished so far as seen. Call before reading the
    // pixels: a frame that finishes while they are read counts as new.
    void take();
    // The frames taken are the display system's notice in place of the
    // desktop's picture (the desktop gave the display no monitor, or took it away).
    bool notice() const { return noticeTaken; }

signals:
    // The frame port woke up: a frame may have finished.
    void woken();

private:
    void drain();

    const SkervalinFrameCounter* counter = nullptr;
    uint64_t seen = 0;
    bool noticeTaken = false;
    RunLoopPort port{[this] { drain(); }};
};
