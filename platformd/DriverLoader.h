// SPDX-License-Identifier: GPL-3.0-or-later
// Loads drivers as the system does at boot: every bundle in the extensions
// folder whose personality matches gets its service created, initialised and
// started.
#pragma once

#include <filesystem>
#include <vector>

class IOService;

// Starts the service of every matching personality of every
// NAME.kext/Contents/Info.plist in `directory`. Each refusal is logged.
// Call with the kernel gate held.
std::vector<IOService*> LoadDrivers(const std::filesystem::path& directory);
