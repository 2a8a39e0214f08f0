// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceTermination.h"

#include <IOKit/IOMessage.h>


ServiceTermination::ServiceTermination(QObject* parent) : QObject(parent) {}

ServiceTermination::~ServiceTermination()
{
    stop();
}

void ServiceTermination::watch(io_service_t service)
{
    stop();
    // The first watch comes before the first mapping, so this port is made
    // before the frame signal's.
    IONotificationPortRef interests = port.get();
    if (!interests) return;
    IOServiceAddInterestNotification(interests, service, kIOGeneralInterest, &ServiceTermination::interest, this,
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
