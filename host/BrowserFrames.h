// Where the frame loop hands its pictures for browser viewers, beside the
// native viewers' stripes. Null while no page is served.
#pragma once

#include <cstdint>

class BrowserFrames {
public:
    virtual ~BrowserFrames() = default;
    // Main thread: every changed picture the loop processes, in the
    // framebuffer's layout.
    virtual void frame(const uint8_t* pixels, int width, int height, int stride) = 0;
    // Main thread: a tick whose picture had not changed.
    virtual void stillFrame() = 0;
};
