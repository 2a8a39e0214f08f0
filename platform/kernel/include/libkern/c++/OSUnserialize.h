// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an XML property list into framework objects: dict → OSDictionary,
// array → OSArray, string → OSString, integer → 64-bit OSNumber,
// true/false → OSBoolean. Other value types are refused.
//
// Seam for the platform: the driver loader reads Info.plist with this and
// passes a dictionary of "IOKitPersonalities" to IORegistry::startPersonality.
#pragma once

#include <libkern/c++/OSString.h>

#include <cstddef>

// The root object, which the caller releases; null on malformed input, with
// the reason in *errorString when one is given (the caller releases it too).
OSObject* OSUnserializeXML(const char* buffer, size_t bufferSize, OSString** errorString = nullptr);
