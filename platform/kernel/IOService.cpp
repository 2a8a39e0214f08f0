// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IORegistry.h>
#include <IOKit/IOService.h>
#include <IOKit/IOUserClient.h>

#include <algorithm>

OSDefineMetaClassAndStructors(IOService, OSObject)
OSDefineMetaClassAndStructors(IOResources, IOService)

bool IOService::init(OSDictionary* dictionary)
{
    if (properties_)
        return false;
    properties_ = dictionary ? OSDictionary::withDictionary(dictionary) : OSDictionary::withCapacity(8);
    return properties_ != nullptr;
}

void IOService::free()
{
    if (properties_)
        properties_->release();
    properties_ = nullptr;
    OSObject::free();
}

IOService* IOService::probe(IOService* provider, SInt32* score)
{
    (void)provider;
    (void)score;
    return this;
}

bool IOService::start(IOService* provider)
{
    (void)provider;
    started_ = true;
    return true;
}

void IOService::stop(IOService* provider)
{
    (void)provider;
}

bool IOService::attach(IOService* provider)
{
    if (!provider || provider_ || provider == this)
        return false;
    provider->retain();
    provider_ = provider;
    retain();
    provider->clients_.push_back(this);
    return true;
}

void IOService::detach(IOService* provider)
{
    if (!provider || provider != provider_)
        return;
    provider_ = nullptr;
    auto& clients = provider->clients_;
    clients.erase(std::find(clients.begin(), clients.end(), this));
    release(); // the provider's reference: this may be gone from here on
    provider->release();
}

OSObject* IOService::getProperty(const char* key) const
{
    return properties_ ? properties_->getObject(key) : nullptr;
}

bool IOService::setProperty(const char* key, OSObject* value)
{
    if (!properties_)
        properties_ = OSDictionary::withCapacity(8);
    return properties_ && properties_->setObject(key, value);
}

bool IOService::setProperty(const char* key, bool value)
{
    return setProperty(key, static_cast<OSObject*>(OSBoolean::withBoolean(value)));
}

bool IOService::setProperty(const char* key, const char* value)
{
    OSString* string = OSString::withCString(value);
    bool done = string && setProperty(key, static_cast<OSObject*>(string));
    if (string)
        string->release();
    return done;
}

bool IOService::setProperty(const char* key, unsigned long long value, unsigned int numberOfBits)
{
    OSNumber* number = OSNumber::withNumber(value, numberOfBits);
    bool done = number && setProperty(key, static_cast<OSObject*>(number));
    if (number)
        number->release();
    return done;
}

void IOService::registerService(IOOptionBits options)
{
    (void)options;
    if (registered_ || inactive_)
        return;
    registered_ = true;
    IORegistry::publish(this);
}

IOReturn IOService::requestProbe(IOOptionBits options)
{
    (void)options;
    return kIOReturnSuccess;
}

bool IOService::terminate(IOOptionBits options)
{
    if (inactive_)
        return false;
    inactive_ = true;
    retain(); // detaching drops the provider's reference
    const std::vector<IOService*> clients = clients_;
    for (IOService* client : clients)
        client->terminate(options);
    if (registered_) {
        registered_ = false;
        IORegistry::withdraw(this);
    }
    if (started_) {
        started_ = false;
        stop(provider_);
    }
    if (provider_)
        detach(provider_);
    release();
    return true;
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                  OSDictionary* properties, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    OSString* className = OSDynamicCast(OSString, getProperty("IOUserClientClass"));
    if (!className)
        return kIOReturnUnsupported;
    OSObject* object = OSMetaClass::allocClassWithName(className->getCStringNoCopy());
    if (!object)
        return kIOReturnNoMemory;
    IOUserClient* client = OSDynamicCast(IOUserClient, object);
    if (!client) {
        object->release();
        return kIOReturnUnsupported;
    }
    if (!client->initWithTask(owningTask, securityID, type, properties)) {
        client->release();
        return kIOReturnBadArgument;
    }
    if (!client->attach(this)) {
        client->release();
        return kIOReturnUnsupported;
    }
    if (!client->start(this)) {
        client->detach(this);
        client->release();
        return kIOReturnUnsupported;
    }
    *handler = client;
    return kIOReturnSuccess;
}

IOService* IOService::getResourceService()
{
    static IOService* const resources = [] {
        IOResources* root = OSTypeAlloc(IOResources);
        if (root)
            root->init();
        return root;
    }();
    return resources;
}
