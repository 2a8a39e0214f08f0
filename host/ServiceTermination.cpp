// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceTermination.h"

#include <IOKit/IOMessage.h>

#include <QSocketNotifier>

ServiceTermination::ServiceTermination(QObject* parent) : QObject(parent) {}

ServiceTermination::~ServiceTermination()
{
    stop();
    notifier.reset();
    if (port) IONotificationPortDestroy(port);
}

void ServiceTermination::watch(io_service_t service)
{
    stop();
    // Made with the first watch, not with the object: a controller may be
    // built before the IOKit layer is (a static one), and the first watch
    // comes before the first mapping, which makes the frame signal's port.
    if (!port) {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        if (!port) return;
        notifier = std::make_unique<QSocketNotifier>(IONotificationPortGetFileDescriptor(port),
                                                     QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, this,
                         [this] { IONotificationPortDispatchPending(port); });
    }
    IOServiceAddInterestNotification(port, service, kIOGeneralInterest, &ServiceTermination::interest, this,
                                     &notification);
}

void ServiceTermination::stop()
{
    if (notification != IO_OBJECT_NULL) IOObjectRelease(notification);
    notification = IO_OBJECT_NULL;
}

void ServiceTermination::interest(void* refcon, io_service_t, uint32_t messageType, void*)
{
    if (messageType != kIOMessageServiceIsTerminated) return;
    auto* self = static_cast<ServiceTermination*>(refcon);
    self->stop();
    emit self->terminated();
}
