// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IORegistry.h>

#include <algorithm>
#include <mutex>

namespace {

struct Published {
    std::mutex mutex;
    std::vector<IOService*> services; // one reference each
};

Published& published()
{
    static Published table;
    return table;
}

} // namespace

void IORegistry::publish(IOService* service)
{
    service->retain();
    Published& table = published();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.services.push_back(service);
}

void IORegistry::withdraw(IOService* service)
{
    {
        Published& table = published();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto& services = table.services;
        auto it = std::find(services.begin(), services.end(), service);
        if (it == services.end())
            return;
        services.erase(it);
    }
    service->release();
}

std::vector<IOService*> IORegistry::findServices(const char* className)
{
    std::vector<IOService*> found;
    const OSMetaClass* meta = OSMetaClass::getMetaClassWithName(className);
    if (!meta)
        return found;
    Published& table = published();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (IOService* service : table.services) {
        if (service->getMetaClass()->isSubclassOf(meta))
            found.push_back(service);
    }
    return found;
}

IOService* IORegistry::findService(const char* className)
{
    std::vector<IOService*> found = findServices(className);
    return found.empty() ? nullptr : found.front();
}

IOService* IORegistry::startPersonality(OSDictionary* personality, IOReturn* status)
{
    IOReturn unused;
    IOReturn& result = status ? *status : unused;
    OSString* className = personality ? OSDynamicCast(OSString, personality->getObject("IOClass")) : nullptr;
    if (!className) {
        result = kIOReturnBadArgument;
        return nullptr;
    }
    OSObject* object = OSMetaClass::allocClassWithName(className->getCStringNoCopy());
    IOService* service = OSDynamicCast(IOService, object);
    if (!service) {
        if (object)
            object->release();
        result = kIOReturnNotFound;
        return nullptr;
    }
    IOService* provider = IOService::getResourceService();
    SInt32 score = 0;
    bool started = service->init(personality) && service->attach(provider) &&
                   service->probe(provider, &score) && service->start(provider);
    if (!started)
        service->terminate(); // undoes whatever part of start ran
    service->release();       // from here on the tree holds it, if anyone does
    result = started ? kIOReturnSuccess : kIOReturnError;
    return started ? service : nullptr;
}
