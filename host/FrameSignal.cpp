// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameSignal.h"

#include <QSocketNotifier>

#include "SkervalinFrameBuffer.h"

FrameSignal::FrameSignal(QObject* parent) : QObject(parent) {}

FrameSignal::~FrameSignal()
{
    notifier.reset();
    if (port) IONotificationPortDestroy(port);
}

void FrameSignal::map(io_connect_t connection)
{
    unmap(connection);
    counter = SkervalinFramebufferDriverMapFrameCounter(connection);
    noticeTaken = false;
    if (!counter) return;
    seen = SkervalinFrameSequence(counter);
    if (!port) {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        if (port) {
            notifier = std::make_unique<QSocketNotifier>(IONotificationPortGetFileDescriptor(port),
                                                         QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this, &FrameSignal::drain);
        }
    }
    // Without wake-ups a counter would leave the loop waiting for nothing.
    if (!port || !SkervalinFramebufferDriverSetFramePort(connection, IONotificationPortGetMachPort(port))) {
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
    seen = SkervalinFrameSequence(counter);
    noticeTaken = SkervalinFrameNotice(counter);
}

// The results carry no callback; what they say is in the counter.
void FrameSignal::drain()
{
    IONotificationPortDispatchPending(port);
    emit woken();
}
