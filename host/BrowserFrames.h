// SPDX-License-Identifier: GPL-3.0-or-later
// Where the frame loop hands its pictures for browser viewers, beside the
// native viewers' stripes. Null while no page is served.
#pragma once

#include <cstdint>

#include "CursorPicture.h"

class BrowserFrames {
public:
    virtual ~BrowserFrames() = default;
    // Main thread: every changed picture the loop processes, in the
    // framebuffer's layout, and the pointer to draw over it.
    virtual void frame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer) = 0;
    // Main thread: a tick whose picture had not changed; the pixels are the
    // last picture's, for a browser that joins while the screen stands still.
    virtual void stillFrame(const uint8_t* pixels, int width, int height, int stride,
                            const CursorPicture& pointer) = 0;
    // Main thread: a browser is being streamed to.
    virtual bool watched() const = 0;
    // A browser waits for its first picture (or a key frame after a gap): the
    // loop hands still frames while the screen does not change.
    virtual bool wantsStillFrame() const = 0;
};
