// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverLoader.h"

#include "KernelLog.h"

#include <IOKit/IOLib.h>
#include <IOKit/IORegistry.h>
#include <IOKit/IOService.h>
#include <libkern/c++/OSUnserialize.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Starts the drivers described by the .kext bundles in a folder. LoadDrivers gathers the property
// lists in sorted order, LoadBundle parses each one, and the personalities that Matches accepts go
// to the registry to be started. The services that come up are collected in one vector across all
// bundles. A bundle or personality that cannot be used is passed over, so the rest still get their
// turn. Entry does the typed lookups and gives null for a missing dictionary, a missing key or a
// value of another type.
template <class T>
T* Entry(OSDictionary* dictionary, const char* key)
{
    return dictionary ? OSDynamicCast(T, dictionary->getObject(key)) : nullptr;
}

// What this platform can match: a driver that hangs off the resources (there
// is no hardware), naming its classes, with the settings the driver reads of
// the right types.
bool Matches(const std::string& name, OSDictionary* personality)
{
    OSString* provider = Entry<OSString>(personality, "IOProviderClass");
    if (!provider || !provider->isEqualTo("IOResources")) {
        PlatformdLog("platformd: personality %s: no IOResources provider, skipped\n", name.c_str());
        return false;
    }
    const char* refusal = nullptr;
    // Kept apart from the cast result to tell a missing setting, which is fine, from one of the
    // wrong type, which is refused.
    OSObject* maxResolution = personality->getObject("MaxResolution");
    auto* resolution = OSDynamicCast(OSDictionary, maxResolution);
    // IOClass is required, while the settings after it are optional and refused only when present
    // with the wrong type. The first problem found is the one logged.
    if (!Entry<OSString>(personality, "IOClass"))
        refusal = "\"IOClass\" is not a class name";
    else if (personality->getObject("IOUserClientClass") && !Entry<OSString>(personality, "IOUserClientClass"))
        refusal = "\"IOUserClientClass\" is not a class name";
    else if (personality->getObject("loadFramebuffer") && !Entry<OSBoolean>(personality, "loadFramebuffer"))
        refusal = "\"loadFramebuffer\" is not a boolean";
    else if (maxResolution && (!resolution || !Entry<OSNumber>(resolution, "width")
                               || !Entry<OSNumber>(resolution, "height")))
        refusal = "\"MaxResolution\" is not a width and a height";
    if (refusal)
        PlatformdLog("platformd: personality %s: %s, skipped\n", name.c_str(), refusal);
    return !refusal;
}

void LoadBundle(const std::filesystem::path& plist, std::vector<IOService*>* started)
{
    std::ifstream file(plist, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    OSString* error = nullptr;
    OSObject* root = file ? OSUnserializeXML(text.data(), text.size(), &error) : nullptr;
    // One null test below covers an unreadable file, failed parsing, a root that is no dictionary
    // and a missing key, since null passes through both the cast and Entry. The result belongs to
    // root, which is therefore released only after the loop.
    OSDictionary* personalities = Entry<OSDictionary>(OSDynamicCast(OSDictionary, root), "IOKitPersonalities");
    if (!personalities) {
        PlatformdLog("platformd: %s: no personalities (%s)\n", plist.c_str(),
              error ? error->getCStringNoCopy() : "unreadable");
    } else {
        for (unsigned int i = 0; i < personalities->getCount(); ++i) {
            std::string name = personalities->getKeyAtIndex(i);
            auto* personality = OSDynamicCast(OSDictionary, personalities->getObjectAtIndex(i));
            // The null test must come first, because Matches uses the personality without checking
            // it.
            if (!personality || !Matches(name, personality))
                continue;
            IOReturn status;
            // The status is read only when no service comes back.
            IOService* service = IORegistry::startPersonality(personality, &status);
            if (service)
                started->push_back(service);
            else
                PlatformdLog("platformd: personality %s did not start: 0x%x\n", name.c_str(), (unsigned)status);
        }
    }
    if (error)
        error->release();
    if (root)
        root->release();
}

} // namespace

std::vector<IOService*> LoadDrivers(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> bundles;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty range instead
    // of an exception, and the function then returns no services.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() == ".kext")
            bundles.push_back(entry.path() / "Contents" / "Info.plist");
    if (error)
        PlatformdLog("platformd: no extensions in %s: %s\n", directory.c_str(), error.message().c_str());
    // Directory order is unspecified; sorting makes the start order repeatable, with A.kext before
    // B.kext.
    std::sort(bundles.begin(), bundles.end());
    std::vector<IOService*> started;
    for (const auto& plist : bundles)
        LoadBundle(plist, &started);
    return started;
}
