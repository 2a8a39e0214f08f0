// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Structural checks of a bplist00 buffer done before libplist sees it:
// libplist 2.2 trusts offsets and has no nesting limit, the platform's own
// reader refuses both. Returns false with the reason in `why`.
//
// Checked: the magic; the trailer (sizes 1 to 8 bytes and wide enough for
// what they address, at least one object, top object in range, offset table
// at 9 or later and ending exactly at the trailer); every offset inside the
// object area; every object's extent and every reference in range; only the
// known object kinds (integers of 1, 2, 4 or 8 bytes); dictionary keys are
// strings; no cycle and no container nesting deeper than `maxDepth`.
bool CheckBinaryPlist(const uint8_t* data, size_t size, int maxDepth, QString* why);
