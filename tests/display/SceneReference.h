// SPDX-License-Identifier: GPL-3.0-or-later
// What the display tests compare framebuffers with, in-process or across
// processes: the scenes drawn straight into a buffer, and polling.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Polls until the condition holds; false after the timeout.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

inline int StrideOf(int width)
{
    return width * 4 + 32;
}

// A framebuffer-shaped copy of what a scene draws for the frame, for comparisons.
std::vector<uint8_t> RenderScene(const std::string& scene, int width, int height, uint32_t frameNumber);
// Whether the visible pixels of two frames of the geometry are equal.
bool SameVisiblePixels(const uint8_t* a, const uint8_t* b, int width, int height, int stride);
// Waits for a frame stamp readable at the width's stride and returns it.
std::optional<uint32_t> WaitForFrame(const uint8_t* pixels, int width, int height);
