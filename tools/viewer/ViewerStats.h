// SPDX-License-Identifier: GPL-3.0-or-later
// Counts what arrives and prints it as one line of key=value fields, so a
// script can follow the stream:
//
//   stats t=3.000 frames=180 fps=60.0 bytes=5400000 kbps=14400.0 decode_ms=1.250
//   decode_max_ms=2.400 size=1920x1080 host_fps=60 keys=6 skipped=0 rejects=0
//   decode_errors=0 replies=1 stamped=180 stamp=1234 stamp_back=0 stamp_repeat=0
//
// (one line). Totals count from start-up; fps, kbps and the decode times
// cover the interval since the previous line. size and host_fps are those of
// the last frame's header (the host's target rate, which tags 0 and 1 move);
// stamp is the last frame number read from a picture, stamp_back counts
// numbers lower than the one before, stamp_repeat equal ones.
#pragma once

#include "FrameReceiver.h"

#include <cstdint>
#include <optional>
#include <string>

struct ViewerStats {
    // Totals.
    uint64_t frames = 0;        // decoded whole
    uint64_t bytes = 0;         // frame data of every 101 that carried a frame
    uint64_t keyFrames = 0;
    uint64_t skipped = 0;
    uint64_t rejects = 0;
    uint64_t decodeErrors = 0;
    uint64_t replies = 0;
    uint64_t stamped = 0;       // frames whose picture carried a frame number
    uint64_t stampBackwards = 0;
    uint64_t stampRepeats = 0;
    std::optional<uint32_t> lastStamp;
    int width = 0;
    int height = 0;
    int hostFps = 0;

    // Since the previous line.
    uint64_t intervalFrames = 0;
    uint64_t intervalBytes = 0;
    double intervalDecodeSeconds = 0;
    double intervalDecodeMax = 0;
    double intervalStart = 0;

    void record(const FrameReceiver::Outcome& outcome);

    // The line for `now` (seconds on the viewer's clock since start-up); starts
    // the next interval.
    std::string line(double now);
};
