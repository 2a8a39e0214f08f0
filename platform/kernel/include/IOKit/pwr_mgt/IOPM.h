// SPDX-License-Identifier: GPL-3.0-or-later
// Power-state records of the power-management calls.
#pragma once

typedef unsigned long IOPMPowerFlags;

enum {
    kIOPMPowerStateVersion1 = 1,
    kIOPMPowerOn = 0x00000002,
    kIOPMDeviceUsable = 0x00008000,
};

// Answer of setPowerState: the change is complete.
enum { kIOPMAckImplied = 0 };

struct IOPMPowerState {
    unsigned long version;
    IOPMPowerFlags capabilityFlags;
    IOPMPowerFlags outputPowerCharacter;
    IOPMPowerFlags inputPowerRequirement;
    unsigned long staticPower;
    unsigned long unbudgetedPower;
    unsigned long powerToAttain;
    unsigned long timeToAttain;
    unsigned long settleUpTime;
    unsigned long timeToLower;
    unsigned long settleDownTime;
    unsigned long powerDomainBudget;
};
