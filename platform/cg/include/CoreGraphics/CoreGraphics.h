// SPDX-License-Identifier: GPL-3.0-or-later
// The CoreGraphics display and event calls, served by platformd's display system.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphics/CGError.h>
#include <CoreGraphics/CGEvent.h>
#include <CoreGraphics/CGEventTypes.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGRemoteOperation.h>
