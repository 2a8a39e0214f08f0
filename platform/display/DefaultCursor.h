// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer the display system hands a framebuffer when the scene has none
// of its own: the usual black arrow with a white fill, hot spot at its tip.
#pragma once

#include "SceneSource.h"

#include <IOKit/graphics/IOFramebuffer.h>

const SceneCursorImage& DefaultCursorImage();

// The record setCursorImage takes, pointing into `image`'s pixels.
IOFramebufferCursorImage FramebufferCursorImage(const SceneCursorImage& image);
