// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameSignal.h"


#include "SkervalinFrameBuffer.h"

// Turns the driver's mapped frame sequence into a count of new frames: map and take store the
// sequence in seen, and newFrames subtracts that mark from the live value. A wake-up on the port
// only emits woken and leaves the mark alone.
FrameSignal::FrameSignal(QObject* parent) : QObject(parent) {}

FrameSignal::~FrameSignal() = default;

void FrameSignal::map(io_connect_t connection)
{
    unmap(connection);
    counter = SkervalinFramebufferDriverMapFrameCounter(connection);
    noticeTaken = false;
    if (!counter) return;
    seen = SkervalinFrameSequence(counter);
    // Without wake-ups a counter would leave the loop waiting for nothing.
    IONotificationPortRef wakeUps = port.get();
    if (!wakeUps || !SkervalinFramebufferDriverSetFramePort(connection, IONotificationPortGetMachPort(wakeUps))) {
        SkervalinFramebufferDriverUnmapFrameCounter(connection, counter);
        counter = nullptr;
    }
}

void FrameSignal::unmap(io_connect_t connection)
{
    if (!counter) return;
    SkervalinFramebufferDriverSetFramePort(connection, MACH_PORT_NULL);
    SkervalinFramebufferDriverUnmapFrameCounter(connection, counter);
    counter = nullptr;
}

uint64_t FrameSignal::newFrames() const
{
    if (!counter) return 0;
    return SkervalinFrameSequence(counter) - seen;
}

void FrameSignal::take()
{
    if (!counter) return;
    // The sequence is read before the notice: a frame finishing between the two reads still counts
    // as new, so the next take reads the notice again.
    seen = SkervalinFrameSequence(counter);
    noticeTaken = SkervalinFrameNotice(counter);
}

// The results carry no callback; what they say is in the counter.
void FrameSignal::drain()
{
    IONotificationPortDispatchPending(port.get());
    emit woken();
}
