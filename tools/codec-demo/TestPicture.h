// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pictures in the framebuffer's layout (bytes B, G, R, X; rows lineSize bytes
// apart) for the codec's demo, tests and benchmarks.

// Gradients, hard edges and saturated colour patches; `frame` moves the content,
// so successive frames differ the way a scrolling, animated desktop does.
void DrawTestPicture(unsigned char* dst, int width, int height, int lineSize, int frame);

// Peak signal-to-noise ratio in dB over the three colour bytes of every pixel.
double Psnr(const unsigned char* a, int aLineSize, const unsigned char* b, int bLineSize,
            int width, int height);
