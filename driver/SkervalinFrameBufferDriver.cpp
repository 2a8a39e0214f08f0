// SPDX-License-Identifier: GPL-3.0-or-later
#include "SkervalinFrameBufferDriver.h"

#include "SkervalinFrameBufferFBuffer.h"

#include <IOKit/IOLib.h>

#include <cstdio>
#include <cstring>

OSDefineMetaClassAndStructors(SkervalinDriver_ZerimStudio, IOService)

IOPMPowerState gSkervalinPowerStates[kSkervalinPowerStateCount] = {
    {kIOPMPowerStateVersion1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {kIOPMPowerStateVersion1, 0, 0, kIOPMPowerOn, 0, 0, 0, 0, 0, 0, 0, 0},
    {kIOPMPowerStateVersion1, kIOPMDeviceUsable, kIOPMPowerOn, kIOPMPowerOn, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Without "MaxResolution" the memory fits 640 x 480.
constexpr UInt32 kDefaultMaxWidth = 640;
constexpr UInt32 kDefaultMaxHeight = 480;

struct DefaultMode {
    const char* name;
    UInt32 width;
    UInt32 height;
};

constexpr DefaultMode kDefaultModes[] = {
    {"VGA", 640, 480},
    {"MacBookPro", 1400, 900},
    {"1080P", 1920, 1080},
};

} // namespace

bool SkervalinDriver_ZerimStudio::init(OSDictionary* dictionary)
{
    bool result = IOService::init(dictionary);
    setDisplayModesDefault();
    activeIndex = 0;
    fbuffers[0] = nullptr;
    return result;
}

void SkervalinDriver_ZerimStudio::free()
{
    // Only once the service itself goes (the system shuts down) do its
    // framebuffers lose their creation references.
    for (SkervalinDriver_fbuffer*& fb : fbuffers) {
        if (fb)
            fb->release();
        fb = nullptr;
    }
    IOService::free();
}

IOService* SkervalinDriver_ZerimStudio::probe(IOService* provider, SInt32* score)
{
    return IOService::probe(provider, score);
}

IOReturn SkervalinDriver_ZerimStudio::setPowerState(unsigned long powerStateOrdinal,
                                                    IOService* whatDevice)
{
    return IOService::setPowerState(powerStateOrdinal, whatDevice);
}

bool SkervalinDriver_ZerimStudio::start(IOService* provider)
{
    if (!IOService::start(provider))
        return false;

    PMinit();
    if (provider)
        provider->joinPMtree(this);
    registerPowerDriver(this, gSkervalinPowerStates, kSkervalinPowerStateCount);
    changePowerStateTo(2);

    registerService();
    IOLog("SkervalinFrameBuffer: start with maximum resolution %dx%d\n", getMaxWidth(),
          getMaxHeight());

    OSBoolean* load = OSDynamicCast(OSBoolean, getProperty("loadFramebuffer"));
    if (load && load->isTrue()) {
        IOLog("SkervalinFrameBuffer: Initializing Framebuffer. Unload from this point is impossible.\n");
        initFB();
    } else {
        IOLog("SkervalinFrameBuffer: Framebuffer initialization deactivated.\n");
    }
    return true;
}

void SkervalinDriver_ZerimStudio::stop(IOService* provider)
{
    IOService::stop(provider);
    PMstop();
}

static UInt32 maxResolutionEntry(IOService* service, const char* key, UInt32 fallback)
{
    OSDictionary* resolution = OSDynamicCast(OSDictionary, service->getProperty("MaxResolution"));
    OSNumber* number = resolution ? OSDynamicCast(OSNumber, resolution->getObject(key)) : nullptr;
    return number ? number->unsigned32BitValue() : fallback;
}

UInt32 SkervalinDriver_ZerimStudio::getMaxWidth()
{
    return maxResolutionEntry(this, "width", kDefaultMaxWidth);
}

UInt32 SkervalinDriver_ZerimStudio::getMaxHeight()
{
    return maxResolutionEntry(this, "height", kDefaultMaxHeight);
}

SkervalinDriver_fbuffer* SkervalinDriver_ZerimStudio::getActiveFB()
{
    // A selection beyond the four displays, or displays never created,
    // address nothing: the request is refused rather than run on no object.
    if (activeIndex < 0 || activeIndex >= kSkervalinFramebufferCount)
        return nullptr;
    return fbuffers[activeIndex];
}

UInt32 SkervalinDriver_ZerimStudio::getModeCount()
{
    return (UInt32)modeCount;
}

IOReturn SkervalinDriver_ZerimStudio::getmodeInfo(UInt32 mode, SkervalinFramebufferModeInfo* info)
{
    if (mode == 0 || getModeCount() < mode || !info)
        return kIOReturnBadArgument;
    const SkervalinFramebufferModeInfo& entry = modes[mode - 1];
    info->width = entry.width;
    info->height = entry.height;
    // Cleared first so no stale bytes follow the label across the connection.
    memset(info->name, 0, sizeof info->name);
    snprintf(info->name, sizeof info->name, "%u x %u", entry.width, entry.height);
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_ZerimStudio::StartFramebuffer(UInt32 mode)
{
    SkervalinDriver_fbuffer* fb = getActiveFB();
    return fb ? fb->Connect(mode) : kIOReturnNotAttached;
}

IOReturn SkervalinDriver_ZerimStudio::StopFramebuffer()
{
    SkervalinDriver_fbuffer* fb = getActiveFB();
    return fb ? fb->Disconnect() : kIOReturnNotAttached;
}

SInt32 SkervalinDriver_ZerimStudio::CheckFramebufferState()
{
    // The state travels in the status word, where the host reads any value
    // but 0 as connected: no framebuffer reads as not connected.
    SkervalinDriver_fbuffer* fb = getActiveFB();
    return fb ? fb->State() : 0;
}

IOReturn SkervalinDriver_ZerimStudio::UpdateMemory()
{
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_ZerimStudio::Call(const uint64_t* command, UInt32 count)
{
    // The platform passes all eight words; words it did not pass read as 0.
    auto word = [&](UInt32 i) -> uint64_t { return command && i < count ? command[i] : 0; };
    IOLog("Call: %llu,%llu,%llu,%llu\n", (unsigned long long)word(0), (unsigned long long)word(1),
          (unsigned long long)word(2), (unsigned long long)word(3));
    const UInt32 arg1 = (UInt32)word(1);
    const UInt32 arg2 = (UInt32)word(2);

    switch (word(0)) {
    case DefaultModes:
        setDisplayModesDefault();
        break;
    case ClearModes:
        modeCount = 0;
        break;
    case AddMode:
        if (modeCount >= kSkervalinMaxModes) {
            IOLog("SkervalinFrameBuffer: mode table is full, %u x %u not added\n", arg1, arg2);
            break;
        }
        modes[modeCount].width = arg1;
        modes[modeCount].height = arg2;
        ++modeCount;
        break;
    case SetFirstMode:
        modes[0].width = arg1;
        modes[0].height = arg2;
        modeCount = 1;
        break;
    case SelectFramebuffer:
        activeIndex = (SInt32)arg1;
        break;
    default:
        break;
    }
    return kIOReturnSuccess;
}

void SkervalinDriver_ZerimStudio::setDisplayModesDefault()
{
    int i = 0;
    for (const DefaultMode& mode : kDefaultModes) {
        snprintf(modes[i].name, sizeof modes[i].name, "%s", mode.name);
        modes[i].width = mode.width;
        modes[i].height = mode.height;
        ++i;
    }
    modeCount = i;
}

// Creates the four displays. The service keeps them, attached and started,
// for as long as the system runs, so the extension cannot be unloaded after.
void SkervalinDriver_ZerimStudio::initFB()
{
    if (fbuffers[0])
        return;
    for (int i = 0; i < kSkervalinFramebufferCount; ++i) {
        SkervalinDriver_fbuffer* fb = OSTypeAlloc(SkervalinDriver_fbuffer);
        if (!fb)
            return;
        fbuffers[i] = fb;
        fb->displayIndex = i;

        OSDictionary* properties = OSDictionary::withCapacity(7);
        OSObject* values[] = {
            OSString::withCString(kSkervalinDriverBundleIdentifier),
            OSString::withCString("SkervalinDriver_fbuffer"),
            OSNumber::withNumber(0xFFFF, 32),
            OSString::withCString("SkervalinDriver_ZerimStudio"),
            OSString::withCString("IOFramebufferUserClient"),
        };
        const char* keys[] = {"CFBundleIdentifier", "IOClass", "IOKitDebug", "IOProviderClass",
                              "IOUserClientClass"};
        for (int k = 0; k < 5; ++k) {
            if (properties && values[k])
                properties->setObject(keys[k], values[k]);
            if (values[k])
                values[k]->release();
        }

        fb->init(properties);
        IOLog("SkervalinFrameBuffer: fbuffer retain count: %d\n", fb->getRetainCount());
        if (properties)
            properties->release();

        requestProbe(0);
        SInt32 score = 0;
        fb->attach(this);
        fb->probe(this, &score);
        fb->start(this);
    }
}
