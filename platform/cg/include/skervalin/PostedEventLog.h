// SPDX-License-Identifier: GPL-3.0-or-later
// The display system keeps the last posted events (256 of them), each with
// a sequence number and where the cursor was once it was taken. Tests and
// tools read them back here; nothing of the system itself does.
#pragma once

#include <skervalin/PostedEvent.h>

#include <CoreGraphics/CGError.h>

#include <vector>

// The kept events with a sequence number above `after`, oldest first.
// Pass the last sequence seen to read only what came since.
CGError SkervalinCopyPostedEvents(uint64_t after, std::vector<LoggedEvent>& events);
