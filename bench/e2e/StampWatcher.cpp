// SPDX-License-Identifier: GPL-3.0-or-later
#include "StampWatcher.h"

#include "FrameStamp.h"
#include "SkervalinFrameBuffer.h"
#include "qt_test_support.h"

#include <algorithm>
#include <chrono>
#include <ctime>

// A polling thread reads the number stamped into the driver's mapped framebuffer and notes when
// each new one shows up; viewers' frame records with the same number are then set against those
// times to give latencies in milliseconds. The mutex guards the noted times, which the thread
// writes while queries read them. All times must come from CLOCK_MONOTONIC for the differences to
// mean anything.
double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool StampWatcher::start(int width, int height, std::string& error)
{
    io_service_t service = FindSkervalinFramebufferDriver();
    if (!service) {
        error = "no driver service";
        return false;
    }
    const kern_return_t opened = IOServiceOpen(service, mach_task_self(), 0, &connect_);
    IOObjectRelease(service);
    if (opened != KERN_SUCCESS) {
        error = "cannot open the driver";
        return false;
    }
    // From here on a failure returns with connect_ still open; the destructor closes it.
    if (!WaitUntil([&] { return SkervalinFramebufferDriverCheckFramebufferState(connect_) > 0; }, 15000)) {
        error = "the framebuffer never came on";
        return false;
    }
    uint32_t length = 0;
    pixels_ = SkervalinFramebufferDriverMapFramebuffer(connect_, &length);
    stride_ = width * 4 + 32;
    // Only the stamp's rows are ever read, so only they must be mapped.
    if (!pixels_ || length < uint64_t(stride_) * kFrameStampHeight) {
        error = "cannot map the framebuffer";
        return false;
    }
    // Set before the thread starts, since run() reads them without the lock.
    width_ = width;
    height_ = height;
    thread_ = std::thread([this] { run(); });
    return true;
}

StampWatcher::~StampWatcher()
{
    // The thread must be joined before the unmapping, because run() reads pixels_.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (pixels_)
        SkervalinFramebufferDriverUnmapFramebuffer(connect_, pixels_);
    if (connect_)
        IOServiceClose(connect_);
}

std::optional<double> StampWatcher::drawn(uint32_t stamp) const
{
    std::lock_guard guard(lock_);
    const auto it = seen_.find(stamp);
    return it == seen_.end() ? std::nullopt : std::optional<double>(it->second);
}

// Half-open range: adjoining intervals count a frame once.
size_t StampWatcher::framesBetween(double from, double to) const
{
    std::lock_guard guard(lock_);
    return size_t(std::count_if(seen_.begin(), seen_.end(),
                                [&](const auto& entry) { return entry.second >= from && entry.second < to; }));
}

void StampWatcher::run()
{
    std::optional<uint32_t> last;
    while (!stopping_) {
        // The stamp is written last, so a frame whose number shows is drawn.
        const std::optional<uint32_t> stamp =
            FrameStampRead(pixels_, stride_, std::min(width_, kFrameStampWidth), std::min(height_, kFrameStampHeight));
        // A failed read leaves last alone, so the same stamp reappearing is not taken as new.
        if (stamp && stamp != last) {
            const double now = MonotonicSeconds();
            std::lock_guard guard(lock_);
            seen_.emplace(*stamp, now);
            last = stamp;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: ten values at 0.5 give 4.5 + 0.5, index 5.
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[at];
}

// Appends to the vectors; the returned count includes frames the watcher has no time for.
size_t AddViewerLatencies(const std::vector<FrameLine>& frames, const StampWatcher& watcher, double from, double to,
                          std::vector<double>& latencies, std::vector<double>* arrivals)
{
    size_t decoded = 0;
    for (const FrameLine& frame : frames) {
        // With recv 10.000, decodeMs 5 and drawn 9.980, the latency is 25 ms and the arrival 20
        // ms.
        const double shown = frame.recv + frame.decodeMs / 1000;
        if (frame.status != "ok" || !frame.stamp || shown < from || shown >= to)
            continue;
        ++decoded;
        if (const std::optional<double> drawn = watcher.drawn(*frame.stamp)) {
            latencies.push_back((shown - *drawn) * 1000);
            if (arrivals)
                arrivals->push_back((frame.recv - *drawn) * 1000);
        }
    }
    return decoded;
}
