// SPDX-License-Identifier: GPL-3.0-or-later
// Hears the driver's service terminate (platformd stopped, killed or
// crashed) as it happens, on a notification port of its own that the event
// loop watches. The frame loop cannot be the one to notice: it asks the
// driver only while frames come, and a still picture brings none.
#pragma once

#include <IOKit/IOKitLib.h>

#include <QObject>

#include <memory>

#include "RunLoopPort.h"


class ServiceTermination : public QObject {
    Q_OBJECT

public:
    explicit ServiceTermination(QObject* parent = nullptr);
    ~ServiceTermination() override;

    // Main thread: watches `service`, in place of any watched before; stop
    // lets go. A watch that cannot be set up leaves the frame loop's driver
    // requests to notice.
    void watch(io_service_t service);
    void stop();

signals:
    // Once per watch, which has ended by then.
    void terminated();

private:
    static void interest(void* refcon, io_service_t service, uint32_t messageType, void* argument);

    RunLoopPort port{[this] { IONotificationPortDispatchPending(port.get()); }};
    io_object_t notification = IO_OBJECT_NULL;
};
