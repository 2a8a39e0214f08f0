// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM (a session ending) and SIGINT (Ctrl-C in a terminal) quit the
// application the ordinary way, so that its shutdown runs as on quitting
// from the window.
#pragma once

// Call once, on the main thread, with the application object made.
void QuitOnTerminationSignals();
