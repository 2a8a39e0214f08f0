// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoCoder.h"

// Constructed before main, so both 128 x 128 contexts are open and the worker
// waits for work before the host starts up; never destroyed (see VideoCoder.h).
mtEncoder& mte = *new mtEncoder;
