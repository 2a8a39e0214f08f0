// SPDX-License-Identifier: GPL-3.0-or-later
// Where the synthetic desktop puts things, for its scenes and for the tests
// that check which pixels may change.
#pragma once

#include "SceneCanvas.h"
#include "SceneSource.h"

#include <memory>

struct DesktopLayout {
    explicit DesktopLayout(int width, int height);

    SceneRect panel;        // the top bar
    SceneRect clock;        // redrawn when the second changes
    SceneRect terminal;     // the windows, back to front
    SceneRect notes;
    SceneRect chart;
    SceneRect player;
    SceneRect playerVideo;  // inside the player: what synthetic:region animates
};

// The clock counts frames at 60 a second from this time of day, so the
// picture depends on the frame number alone.
inline constexpr int kDesktopClockStart = 9 * 3600 + 41 * 60;
inline constexpr int kSceneFramesPerSecond = 60;

std::unique_ptr<SceneSource> CreateMotionScene();
