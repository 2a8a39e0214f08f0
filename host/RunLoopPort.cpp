// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLoopPort.h"

#include <QSocketNotifier>

RunLoopPort::RunLoopPort(std::function<void()> readable) : readable_(std::move(readable)) {}

RunLoopPort::~RunLoopPort()
{
    notifier_.reset();
    if (port_) IONotificationPortDestroy(port_);
}

IONotificationPortRef RunLoopPort::get()
{
    if (port_) return port_;
    port_ = IONotificationPortCreate(kIOMasterPortDefault);
    if (!port_) return nullptr;
    notifier_ = std::make_unique<QSocketNotifier>(IONotificationPortGetFileDescriptor(port_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable_(); });
    return port_;
}
