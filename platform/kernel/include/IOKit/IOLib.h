// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel log.
//
// Seam for the platform: IOLog formats one message (the driver's messages each
// end in "\n") and hands the text, exactly as formatted, to the sink: standard
// error unless IOLogSetSink installed another (platformd adds its log file,
// tests record the lines). The sink is called once per IOLog, under a lock, so
// messages never interleave.
#pragma once

#include <cstdarg>

void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IOLogv(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

typedef void (*IOLogSink)(const char* text, void* context);
// A null sink restores standard error.
void IOLogSetSink(IOLogSink sink, void* context);
