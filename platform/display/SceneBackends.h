// SPDX-License-Identifier: GPL-3.0-or-later
// The backends' constructors, for SceneSource::Create and the tests.
#pragma once

#include "SceneSource.h"

// Desktop, Static, Region or Motion.
std::unique_ptr<SceneSource> CreateSyntheticScene(SceneKind kind);

// Opens the X display `display`; a failure carries the reason.
SceneSource::Opened OpenX11Scene(const std::string& display);

// A display of a desktop that `setting` (X11Extend, GnomeExtend, UnsupportedDesktop) names, for framebuffer n.
SceneSource::Opened OpenDesktopScene(const SceneSetting& setting, int framebuffer);
