// SPDX-License-Identifier: GPL-3.0-or-later
// What both end-to-end suites check of what a viewer received.
#pragma once

#include "E2eSystem.h"

#include <QColor>

#include <cstdint>
#include <vector>

// The scene platformd draws in these tests: the synthetic desktop, whose
// every frame carries its number.
inline constexpr const char* kE2eScene = "synthetic";

// At the host's bit rate the synthetic desktop comes through at 32 dB or so
// overall and no 32-row band below 26 dB (its small text is the hardest
// part); red and blue exchanged give about 13 dB, a bottom stripe one row
// out of place about 17 dB.
inline constexpr double kMinimumPsnr = 24.0;

// The row where the bottom stripe starts, as the host splits a frame.
inline int TopStripeHeight(int height) { return height / 8 * 4; }

// The viewer's current picture against what `scene` draws for the frame
// number it carries: its size, its colours, both stripes and the seam.
void ExpectPictureMatchesTheDisplay(ViewerProgram& viewer, int width, int height, const char* scene = kE2eScene);

// Every frame decoded, after those skipped while waiting for the first key
// frame, and their numbers never going back. A number may repeat: a tick
// that comes before the display's next frame sends the same picture again,
// as the skip rule allows. A frame read while the display drew it may carry
// no readable number; nearly all carry one (`stampedShare` of them: where
// every pixel moves, fewer).
void ExpectFramesInOrder(const std::vector<FrameLine>& frames, double stampedShare = 0.9);

// A decoded pixel close to the 0xRRGGBB a window was painted with: the
// codec moves each channel a little.
bool NearColour(QRgb pixel, uint32_t rgb);

// The viewer's current picture is the display system's notice (the desktop
// gave the display no monitor, or took it away) at width x height: its
// background in two opposite corners.
bool ShowsTheNotice(ViewerProgram& viewer, int width, int height);
