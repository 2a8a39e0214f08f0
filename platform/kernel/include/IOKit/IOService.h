// SPDX-License-Identifier: GPL-3.0-or-later
// A driver object in the service tree: properties, life cycle, provider and
// clients, publication and power management.
//
// Life cycle as the platform runs it: init(properties), attach(provider),
// probe, start; later terminate(), which terminates the clients first, then
// withdraws the service, calls stop and detaches it. A provider holds one
// reference on each attached client; a client keeps its provider alive.
//
// Power-management calls do no power management here: they are recorded in
// getPMRecord() and a state change calls the power driver's setPowerState.
#pragma once

#include <IOKit/IOTypes.h>
#include <IOKit/pwr_mgt/IOPM.h>
#include <libkern/c++/OSContainers.h>

#include <vector>

class IOService;
class IOUserClient;

// What the power-management calls of one service did.
struct IOServicePMRecord {
    bool initialized = false;            // PMinit
    bool stopped = false;                // PMstop
    IOService* parent = nullptr;         // the service whose joinPMtree took this one
    std::vector<IOService*> children;    // services this one's joinPMtree took
    IOService* powerDriver = nullptr;    // registerPowerDriver's controlling driver
    std::vector<IOPMPowerState> powerStates;
    long requestedState = -1;            // last changePowerStateTo
    long currentState = -1;              // last state handed to setPowerState
    bool clampedOn = false;              // temporaryPowerClampOn
};

class IOService : public OSObject {
    OSDeclareDefaultStructors(IOService)
public:
    // Takes a copy of the dictionary as the property table.
    virtual bool init(OSDictionary* dictionary = nullptr);
    virtual IOService* probe(IOService* provider, SInt32* score);
    virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);

    // One provider per service; false when attached already or provider null.
    virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    IOService* getProvider() const { return provider_; }
    const std::vector<IOService*>& getClients() const { return clients_; }

    // No reference is added.
    OSObject* getProperty(const char* key) const;
    bool setProperty(const char* key, OSObject* value);
    bool setProperty(const char* key, bool value);
    bool setProperty(const char* key, const char* value);
    bool setProperty(const char* key, unsigned long long value, unsigned int numberOfBits);
    OSDictionary* getPropertyTable() const { return properties_; }

    // Publishes the service: IORegistry lookups by its class name (or a base
    // class's) find it until it terminates.
    void registerService(IOOptionBits options = 0);
    virtual IOReturn requestProbe(IOOptionBits options);
    virtual bool terminate(IOOptionBits options = 0);
    bool isInactive() const { return inactive_; }

    // Creates the class named by this service's "IOUserClientClass" property,
    // then initWithTask, attach(this), start(this). On success *handler holds
    // the caller's reference (released after clientClose or clientDied); on
    // failure nothing is left behind: kIOReturnUnsupported (no such property,
    // not a user client, attach or start refused), kIOReturnNoMemory (class
    // unknown), kIOReturnBadArgument (initWithTask refused).
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                   OSDictionary* properties, IOUserClient** handler);

    // Power management (recorded).
    void PMinit();
    void PMstop();
    void joinPMtree(IOService* driver);
    IOReturn registerPowerDriver(IOService* controllingDriver, IOPMPowerState* powerStates,
                                 unsigned long numberOfStates);
    IOReturn changePowerStateTo(unsigned long ordinal);
    IOReturn temporaryPowerClampOn();
    virtual IOReturn setPowerState(unsigned long powerStateOrdinal, IOService* whatDevice);
    const IOServicePMRecord& getPMRecord() const { return pm_; }

    // The root of the tree, class IOResources: the provider of services that
    // are loaded from a personality rather than matched to hardware.
    static IOService* getResourceService();

protected:
    void free() override;

private:
    OSDictionary* properties_ = nullptr;
    IOService* provider_ = nullptr;
    std::vector<IOService*> clients_;
    IOServicePMRecord pm_;
    bool started_ = false;
    bool registered_ = false;
    bool inactive_ = false;
};

class IOResources : public IOService {
    OSDeclareDefaultStructors(IOResources)
};
