// SPDX-License-Identifier: GPL-3.0-or-later
// Power management is only recorded: nothing here has power to manage, but the
// calls and their order are part of what a driver does at start.
#include <IOKit/IOService.h>

#include <algorithm>

void IOService::PMinit()
{
    pm_.initialized = true;
}

void IOService::PMstop()
{
    pm_.stopped = true;
    if (IOService* parent = pm_.parent) {
        auto& siblings = parent->pm_.children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        pm_.parent = nullptr;
    }
}

void IOService::joinPMtree(IOService* driver)
{
    if (!driver || driver->pm_.parent)
        return;
    driver->pm_.parent = this;
    pm_.children.push_back(driver);
}

IOReturn IOService::registerPowerDriver(IOService* controllingDriver, IOPMPowerState* powerStates,
                                        unsigned long numberOfStates)
{
    if (!controllingDriver || !powerStates || numberOfStates == 0)
        return kIOReturnBadArgument;
    pm_.powerDriver = controllingDriver;
    pm_.powerStates.assign(powerStates, powerStates + numberOfStates);
    return kIOReturnSuccess;
}

IOReturn IOService::changePowerStateTo(unsigned long ordinal)
{
    if (pm_.powerDriver && ordinal >= pm_.powerStates.size())
        return kIOReturnBadArgument;
    pm_.requestedState = (long)ordinal;
    if (pm_.powerDriver) {
        pm_.currentState = (long)ordinal;
        pm_.powerDriver->setPowerState(ordinal, this);
    }
    return kIOReturnSuccess;
}

IOReturn IOService::temporaryPowerClampOn()
{
    pm_.clampedOn = true;
    return kIOReturnSuccess;
}

IOReturn IOService::setPowerState(unsigned long powerStateOrdinal, IOService* whatDevice)
{
    (void)powerStateOrdinal;
    (void)whatDevice;
    return kIOPMAckImplied;
}
