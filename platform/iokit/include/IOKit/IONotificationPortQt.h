// SPDX-License-Identifier: GPL-3.0-or-later
// A notification port on a Qt event loop: the stand-in for adding the port's
// run-loop source to a run loop. Results are dispatched on the thread that
// owns this object. Destroy it before the port.
#pragma once

#include <IOKit/IOKitLib.h>

#include <QObject>
#include <QSocketNotifier>

class IONotificationPortQtSource : public QObject {
public:
    explicit IONotificationPortQtSource(IONotificationPortRef port, QObject* parent = nullptr);

private:
    QSocketNotifier notifier_;
};
