// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the test programs of an AddressSanitizer build only. Libraries
// that are unloaded before the leak check at exit (Mesa's software renderer,
// which the GL library closes with its context) leave allocations that the
// check can neither name nor tell from ours. Keeping every library mapped
// lets it name them, so the suppressions can stay narrow.
#include <dlfcn.h>

extern "C" int dlclose(void*) { return 0; }
