// SPDX-License-Identifier: GPL-3.0-or-later
// The tag-102 text that announces each frame, read as an untrusted peer's
// input: every field is checked before a decoder sees the frame.
#pragma once

#include <cstddef>
#include <string_view>

// Sizes a viewer decodes. The striped decoder ends the process on a frame
// under 8 rows (its top stripe would be empty), and nothing beyond 8192 is a
// display mode anyone sends; within these bounds a picture is at most 256 MiB.
inline constexpr int kMinFrameSide = 16;
inline constexpr int kMaxFrameSide = 8192;
// The host keeps its rate within 5 to 60; anything far outside is not a header.
inline constexpr int kMaxHeaderFps = 1000;
// "8192,8192,1,1000,2147483647" is 27 characters; more is not a header.
inline constexpr size_t kMaxHeaderLength = 64;

struct FrameHeader {
    int width = 0;
    int height = 0;
    int keyFrame = 0;
    int fps = 0;
    int topLength = 0;  // L0: where the bottom stripe starts in the tag-101 payload
};

enum class FrameError {
    None,
    NotFiveIntegers,
    WidthOutOfRange,
    HeightOutOfRange,
    BadKeyFlag,
    BadFrameRate,
    BadTopLength,
    TopLengthBeyondPayload,
    EmptyStripe,
    NoPayload,
};

// A short fixed text for logs and the stats line.
const char* FrameErrorText(FrameError error);

// Five decimal integers separated by single commas, nothing else (the host
// writes "%d,%d,%d,%d,%d"), each within its bounds.
FrameError ParseFrameHeader(std::string_view text, FrameHeader& header);

// Whether a tag-101 payload of `length` bytes can be split as the header says:
// both stripes need bytes, since the host always sends a packet for each.
FrameError CheckFramePayload(const FrameHeader& header, size_t length);
