// SPDX-License-Identifier: GPL-3.0-or-later
// Service life cycle, publication, the driver loader, user-client creation and
// the recorded power management.
#include <IOKit/IORegistry.h>
#include <IOKit/IOUserClient.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Counts {
    int started = 0;
    int stopped = 0;
    int freed = 0;
};
Counts gCounts;

bool flag(IOService* service, const char* key)
{
    return service->getProperty(key) == kOSBooleanTrue;
}

// Refuses to start when its properties say "refuseStart".
class KernelTestService : public IOService {
    OSDeclareDefaultStructors(KernelTestService)
public:
    bool start(IOService* provider) override
    {
        if (!IOService::start(provider))
            return false;
        ++gCounts.started;
        registerService();
        return !flag(this, "refuseStart");
    }
    void stop(IOService* provider) override
    {
        ++gCounts.stopped;
        IOService::stop(provider);
    }
    IOReturn setPowerState(unsigned long state, IOService* device) override
    {
        lastPowerState = (long)state;
        lastPowerDevice = device;
        return IOService::setPowerState(state, device);
    }
    long lastPowerState = -1;
    IOService* lastPowerDevice = nullptr;

protected:
    void free() override
    {
        ++gCounts.freed;
        IOService::free();
    }
};

class KernelTestDerivedService : public KernelTestService {
    OSDeclareDefaultStructors(KernelTestDerivedService)
};

// Refuses init or start when the connection's properties say so.
class KernelTestClient : public IOUserClient {
    OSDeclareDefaultStructors(KernelTestClient)
public:
    bool initWithTask(task_t task, void* security, UInt32 type, OSDictionary* properties) override
    {
        return IOUserClient::initWithTask(task, security, type, properties) && !flag(this, "refuseInit");
    }
    bool start(IOService* provider) override
    {
        return !flag(this, "refuseStart") && IOUserClient::start(provider);
    }

protected:
    void free() override
    {
        ++gCounts.freed;
        IOUserClient::free();
    }
};

} // namespace

OSDefineMetaClassAndStructors(KernelTestService, IOService)
OSDefineMetaClassAndStructors(KernelTestDerivedService, KernelTestService)
OSDefineMetaClassAndStructors(KernelTestClient, IOUserClient)

namespace {

OSDictionary* personality(const char* ioClass)
{
    OSDictionary* dictionary = OSDictionary::withCapacity(4);
    if (ioClass) {
        OSString* name = OSString::withCString(ioClass);
        dictionary->setObject("IOClass", name);
        name->release();
    }
    return dictionary;
}

IOService* startService(const char* ioClass)
{
    OSDictionary* dictionary = personality(ioClass);
    IOService* service = IORegistry::startPersonality(dictionary);
    dictionary->release();
    return service;
}

class Services : public ::testing::Test {
protected:
    void SetUp() override { gCounts = {}; }
};

} // namespace

TEST_F(Services, LoaderStartsAndPublishesThePersonalitysClass)
{
    OSDictionary* dictionary = personality("KernelTestService");
    dictionary->setObject("custom", kOSBooleanTrue);
    IOReturn status = kIOReturnError;
    IOService* service = IORegistry::startPersonality(dictionary, &status);
    dictionary->release();

    ASSERT_NE(service, nullptr);
    EXPECT_EQ(status, kIOReturnSuccess);
    EXPECT_EQ(gCounts.started, 1);
    EXPECT_EQ(service->getProvider(), IOService::getResourceService());
    EXPECT_EQ(service->getProperty("custom"), kOSBooleanTrue);
    EXPECT_EQ(IORegistry::findService("KernelTestService"), service);
    EXPECT_EQ(IORegistry::findService("IOService"), service);

    EXPECT_TRUE(service->terminate());
    EXPECT_EQ(gCounts.stopped, 1);
    EXPECT_EQ(gCounts.freed, 1);
    EXPECT_EQ(IORegistry::findService("KernelTestService"), nullptr);
}

TEST_F(Services, LoaderFailuresLeaveNothingBehind)
{
    struct Case {
        const char* what;
        const char* ioClass;
        bool refuseStart;
        IOReturn status;
    } cases[] = {
        {"no IOClass", nullptr, false, kIOReturnBadArgument},
        {"unknown class", "NoSuchDriver", false, kIOReturnNotFound},
        {"not a service", "OSString", false, kIOReturnNotFound},
        {"start refused", "KernelTestService", true, kIOReturnError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCounts = {};
        OSDictionary* dictionary = personality(c.ioClass);
        if (c.refuseStart)
            dictionary->setObject("refuseStart", kOSBooleanTrue);
        IOReturn status = kIOReturnSuccess;
        EXPECT_EQ(IORegistry::startPersonality(dictionary, &status), nullptr);
        EXPECT_EQ(status, c.status);
        dictionary->release();
        EXPECT_EQ(gCounts.freed, gCounts.started);
        EXPECT_EQ(IORegistry::findService("KernelTestService"), nullptr);
    }
    EXPECT_TRUE(IOService::getResourceService()->getClients().empty());
}

TEST_F(Services, LookupMatchesSubclassesInPublicationOrder)
{
    IOService* base = startService("KernelTestService");
    IOService* derived = startService("KernelTestDerivedService");
    ASSERT_NE(base, nullptr);
    ASSERT_NE(derived, nullptr);

    std::vector<IOService*> found = IORegistry::findServices("KernelTestService");
    EXPECT_EQ(found, (std::vector<IOService*>{base, derived}));
    EXPECT_EQ(IORegistry::findService("KernelTestDerivedService"), derived);
    EXPECT_TRUE(IORegistry::findServices("IOUserClient").empty());
    EXPECT_TRUE(IORegistry::findServices("NoSuchClass").empty());

    base->terminate();
    EXPECT_EQ(IORegistry::findService("KernelTestService"), derived);
    derived->terminate();
    EXPECT_EQ(gCounts.freed, 2);
}

TEST_F(Services, TerminateTakesTheClientsDownFirst)
{
    IOService* service = startService("KernelTestService");
    ASSERT_NE(service, nullptr);
    IOService* child = OSTypeAlloc(KernelTestService);
    child->init();
    ASSERT_TRUE(child->attach(service));
    ASSERT_TRUE(child->start(service));
    child->release(); // the provider holds it now
    EXPECT_EQ(service->getClients().size(), 1u);
    EXPECT_FALSE(child->attach(service)); // one provider only

    service->terminate();
    EXPECT_EQ(gCounts.stopped, 2);
    EXPECT_EQ(gCounts.freed, 2);
    EXPECT_TRUE(IORegistry::findServices("KernelTestService").empty());
}

TEST_F(Services, NewUserClientCreatesTheNamedClassAttachedAndStarted)
{
    IOService* service = startService("KernelTestService");
    ASSERT_NE(service, nullptr);
    service->setProperty("IOUserClientClass", "KernelTestClient");

    IOUserClient* client = nullptr;
    ASSERT_EQ(service->newUserClient(nullptr, nullptr, 0, nullptr, &client), kIOReturnSuccess);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getMetaClass(), OSTypeID(KernelTestClient));
    EXPECT_EQ(client->getProvider(), service);
    EXPECT_EQ(client->getRetainCount(), 2); // the caller's and the provider's
    EXPECT_EQ(client->clientDied(), kIOReturnUnsupported); // base: clientClose

    client->terminate();
    EXPECT_TRUE(service->getClients().empty());
    client->release();
    EXPECT_EQ(gCounts.freed, 1);
    service->terminate();
}

TEST_F(Services, NewUserClientFailuresLeaveNothingBehind)
{
    struct Case {
        const char* what;
        const char* clientClass; // null: no property
        const char* refusal;     // property the client refuses on
        IOReturn status;
        int freed; // objects created and freed again
    } cases[] = {
        {"no user-client class", nullptr, nullptr, kIOReturnUnsupported, 0},
        {"unknown class", "NoSuchClient", nullptr, kIOReturnNoMemory, 0},
        {"not a user client", "KernelTestService", nullptr, kIOReturnUnsupported, 1},
        {"initWithTask refused", "KernelTestClient", "refuseInit", kIOReturnBadArgument, 1},
        {"start refused", "KernelTestClient", "refuseStart", kIOReturnUnsupported, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOService* service = startService("KernelTestService");
        ASSERT_NE(service, nullptr);
        if (c.clientClass)
            service->setProperty("IOUserClientClass", c.clientClass);
        OSDictionary* properties = OSDictionary::withCapacity(1);
        if (c.refusal)
            properties->setObject(c.refusal, kOSBooleanTrue);
        gCounts = {};

        IOUserClient* client = nullptr;
        EXPECT_EQ(service->newUserClient(nullptr, nullptr, 0, properties, &client), c.status);
        EXPECT_EQ(client, nullptr);
        EXPECT_TRUE(service->getClients().empty());
        EXPECT_EQ(gCounts.freed, c.freed);
        properties->release();
        service->terminate();
    }
}

TEST_F(Services, PowerCallsAreRecordedAndReachThePowerDriver)
{
    IOPMPowerState states[3] = {};
    for (unsigned long i = 0; i < 3; ++i) {
        states[i].version = kIOPMPowerStateVersion1;
        states[i].capabilityFlags = i;
    }

    KernelTestService* parent = OSTypeAlloc(KernelTestService);
    KernelTestService* service = OSTypeAlloc(KernelTestService);
    parent->init();
    service->init();
    service->PMinit();
    parent->joinPMtree(service);
    EXPECT_EQ(service->registerPowerDriver(service, states, 3), kIOReturnSuccess);
    EXPECT_EQ(service->registerPowerDriver(service, nullptr, 3), kIOReturnBadArgument);
    EXPECT_EQ(service->changePowerStateTo(2), kIOReturnSuccess);
    EXPECT_EQ(service->changePowerStateTo(3), kIOReturnBadArgument);
    service->temporaryPowerClampOn();

    const IOServicePMRecord& pm = service->getPMRecord();
    EXPECT_TRUE(pm.initialized);
    EXPECT_EQ(pm.parent, parent);
    EXPECT_EQ(parent->getPMRecord().children, std::vector<IOService*>{service});
    EXPECT_EQ(pm.powerDriver, service);
    ASSERT_EQ(pm.powerStates.size(), 3u);
    EXPECT_EQ(pm.powerStates[2].capabilityFlags, 2u);
    EXPECT_EQ(pm.requestedState, 2);
    EXPECT_EQ(pm.currentState, 2);
    EXPECT_TRUE(pm.clampedOn);
    EXPECT_EQ(service->lastPowerState, 2);
    EXPECT_EQ(service->lastPowerDevice, service);

    service->PMstop();
    EXPECT_TRUE(pm.stopped);
    EXPECT_EQ(pm.parent, nullptr);
    EXPECT_TRUE(parent->getPMRecord().children.empty());
    service->release();
    parent->release();
}
