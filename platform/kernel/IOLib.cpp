// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IOLib.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct LogState {
    std::mutex mutex;
    IOLogSink sink = nullptr;
    void* context = nullptr;
};

LogState& logState()
{
    static LogState state;
    return state;
}

} // namespace

void IOLogv(const char* format, va_list arguments)
{
    // The driver's longest message is about 250 bytes; longer ones are
    // formatted again into a buffer of their size.
    char small[512];
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(small, sizeof small, format, arguments);
    std::vector<char> large;
    const char* text = small;
    if (length >= (int)sizeof small) {
        large.resize((size_t)length + 1);
        vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    if (length < 0)
        return;

    LogState& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.sink) {
        state.sink(text, state.context);
    } else {
        fputs(text, stderr);
        fflush(stderr);
    }
}

void IOLog(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    IOLogv(format, arguments);
    va_end(arguments);
}

void IOLogSetSink(IOLogSink sink, void* context)
{
    LogState& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink = sink;
    state.context = context;
}
