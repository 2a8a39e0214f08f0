// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <plist/plist.h>

#include <memory>

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
// Owns a libplist node tree (a dictionary owns the nodes put into it).
using PlistPtr = std::unique_ptr<void, PlistFree>;
