// SPDX-License-Identifier: GPL-3.0-or-later
// When each frame of a synthetic scene was drawn, read off the framebuffer
// itself: a thread maps the driver's pixel memory read-only, as the host
// does, and notes when each frame number (the stamp every synthetic frame
// carries) first appears there. Shared by the end-to-end benchmarks.
#pragma once

#include "E2eSystem.h"

#include <IOKit/IOKitLib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// CLOCK_MONOTONIC seconds, the clock of viewers' frame logs and of the host.
double MonotonicSeconds();

class StampWatcher {
public:
    // Opens its own connection to the driver once the host has the
    // framebuffer on in `width` x `height`.
    bool start(int width, int height, std::string& error);
    ~StampWatcher();
    std::optional<double> drawn(uint32_t stamp) const;
    // Frames seen between two times.
    size_t framesBetween(double from, double to) const;

private:
    void run();

    io_connect_t connect_ = 0;
    unsigned char* pixels_ = nullptr;
    int stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::unordered_map<uint32_t, double> seen_;
    std::thread thread_;
};

// The value at `fraction` (0.5: the median) of the sorted values; 0 for none.
double Percentile(std::vector<double> values, double fraction);

// Adds the draw-to-shown time in milliseconds of each frame a native viewer
// decoded between `from` and `to` (arrival plus decoding) to `latencies`,
// and the arrival's part alone to `arrivals` if given; returns how many it
// decoded then.
size_t AddViewerLatencies(const std::vector<FrameLine>& frames, const StampWatcher& watcher, double from, double to,
                          std::vector<double>& latencies, std::vector<double>* arrivals = nullptr);
