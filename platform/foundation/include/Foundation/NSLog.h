// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system log: one line on standard error with the time, the program's
// name and pid, and the text. Formats are printf-style; where the system's
// texts say "%@" the caller passes the object's description as "%s".
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
