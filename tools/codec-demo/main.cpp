// SPDX-License-Identifier: GPL-3.0-or-later
// Encodes a generated 1920 x 1080 desktop picture with the host's striped
// encoder, decodes it with the striped decoder and reports what came out.
#include <chrono>
#include <cstdio>
#include <vector>

#include "TestPicture.h"
#include "VideoCoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const int width = 1920;
  const int height = 1080;
  const int lineSize = width * 4 + 32;  // the framebuffer's row layout
  const int frames = 60;

  std::vector<unsigned char> picture(static_cast<size_t>(lineSize) * height);
  std::vector<unsigned char> decoded(picture.size());
  Array<Array<unsigned char> > packets;
  mtDecoder decoder;

  double encodeMs = 0;
  double decodeMs = 0;
  for (int frame = 0; frame < frames; ++frame) {
    DrawTestPicture(picture.data(), width, height, lineSize, frame);

    int keyFrame = 0;
    Clock::time_point start = Clock::now();
    mte.Enc(picture.data(), lineSize, width, height, packets, keyFrame);
    encodeMs += MillisecondsSince(start);

    start = Clock::now();
    decoder.Dec(packets, width, height, decoded.data(), lineSize);
    decodeMs += MillisecondsSince(start);

    if (frame == 0 || frame == 1 || frame == 30 || frame == frames - 1) {
      const double psnr = Psnr(picture.data(), lineSize, decoded.data(), lineSize, width, height);
      printf("frame %2d: key %d, top stripe %d rows %d bytes, bottom stripe %d rows %d bytes, "
             "PSNR %.2f dB, next GOP position %.3f\n",
             frame, keyFrame, mte.topHeight, packets.data[0].length, mte.bottomHeight,
             packets.data[1].length, psnr, mte.getGopDis());
    }
  }
  printf("%dx%d, %d frames: encode %.2f ms a frame, decode %.2f ms a frame\n", width, height,
         frames, encodeMs / frames, decodeMs / frames);
  return 0;
}
