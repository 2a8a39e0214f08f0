// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IONotificationPortQt.h>

IONotificationPortQtSource::IONotificationPortQtSource(IONotificationPortRef port, QObject* parent)
    : QObject(parent)
    , notifier_(IONotificationPortGetFileDescriptor(port), QSocketNotifier::Read, this)
{
    QObject::connect(&notifier_, &QSocketNotifier::activated, this,
                     [port] { IONotificationPortDispatchPending(port); });
}
