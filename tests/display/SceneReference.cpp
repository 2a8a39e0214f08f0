// SPDX-License-Identifier: GPL-3.0-or-later
#include "SceneReference.h"

#include "FrameStamp.h"
#include "SceneSource.h"

#include <cstring>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> RenderScene(const std::string& scene, int width, int height, uint32_t frameNumber)
{
    std::vector<uint8_t> frame(static_cast<size_t>(StrideOf(width)) * height);
    SceneSource::Opened opened = SceneSource::Create(scene);
    if (opened.source)
        opened.source->draw(frame.data(), width, height, StrideOf(width), frameNumber);
    return frame;
}

bool SameVisiblePixels(const uint8_t* a, const uint8_t* b, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y)
        if (std::memcmp(a + static_cast<size_t>(y) * stride, b + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(width) * 4) != 0)
            return false;
    return true;
}

std::optional<uint32_t> WaitForFrame(const uint8_t* pixels, int width, int height)
{
    std::optional<uint32_t> stamp;
    WaitUntil([&] { return (stamp = FrameStampRead(pixels, StrideOf(width), width, height)).has_value(); });
    return stamp;
}
