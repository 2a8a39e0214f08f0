// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerStats.h"

#include <algorithm>
#include <cstdio>

void ViewerStats::record(const FrameReceiver::Outcome& outcome)
{
    using Kind = FrameReceiver::Kind;
    switch (outcome.kind) {
    case Kind::HeaderAccepted:
        return;
    case Kind::GreetingReply:
        ++replies;
        return;
    case Kind::Rejected:
        ++rejects;
        return;
    case Kind::Skipped:
        ++skipped;
        hostFps = outcome.header.fps;
        return;
    case Kind::DecodeError:
        ++decodeErrors;
        break;
    case Kind::Frame:
        ++frames;
        ++intervalFrames;
        keyFrames += outcome.header.keyFrame;
        break;
    }
    bytes += outcome.bytes;
    intervalBytes += outcome.bytes;
    intervalDecodeSeconds += outcome.decodeSeconds;
    intervalDecodeMax = std::max(intervalDecodeMax, outcome.decodeSeconds);
    width = outcome.header.width;
    height = outcome.header.height;
    hostFps = outcome.header.fps;
    if (outcome.stamp) {
        ++stamped;
        if (lastStamp && *outcome.stamp < *lastStamp)
            ++stampBackwards;
        if (lastStamp && *outcome.stamp == *lastStamp)
            ++stampRepeats;
        lastStamp = outcome.stamp;
    }
}

std::string ViewerStats::line(double now)
{
    const double span = now - intervalStart;
    const double fps = span > 0 ? intervalFrames / span : 0;
    const double kbps = span > 0 ? intervalBytes * 8 / 1000.0 / span : 0;
    const double decodeMs = intervalFrames > 0 ? intervalDecodeSeconds * 1000 / intervalFrames : 0;
    char stamp[16] = "-";
    if (lastStamp)
        std::snprintf(stamp, sizeof stamp, "%u", *lastStamp);

    char text[512];
    std::snprintf(text, sizeof text,
                  "stats t=%.3f frames=%llu fps=%.1f bytes=%llu kbps=%.1f decode_ms=%.3f decode_max_ms=%.3f "
                  "size=%dx%d host_fps=%d keys=%llu skipped=%llu rejects=%llu decode_errors=%llu replies=%llu "
                  "stamped=%llu stamp=%s stamp_back=%llu stamp_repeat=%llu",
                  now, static_cast<unsigned long long>(frames), fps, static_cast<unsigned long long>(bytes), kbps,
                  decodeMs, intervalDecodeMax * 1000, width, height, hostFps, static_cast<unsigned long long>(keyFrames),
                  static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(rejects),
                  static_cast<unsigned long long>(decodeErrors), static_cast<unsigned long long>(replies),
                  static_cast<unsigned long long>(stamped), stamp, static_cast<unsigned long long>(stampBackwards),
                  static_cast<unsigned long long>(stampRepeats));
    intervalFrames = 0;
    intervalBytes = 0;
    intervalDecodeSeconds = 0;
    intervalDecodeMax = 0;
    intervalStart = now;
    return text;
}
