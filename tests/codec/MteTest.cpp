// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "VideoCoder.h"

namespace {

// Built before main: both contexts open at 128 x 128 and the worker polling.
TEST(ProcessEncoder, IsReadyBeforeMainAndEncodes) {
  EXPECT_EQ(mte.encoders[0].ctx->codecCtx->width, 128);
  EXPECT_EQ(mte.encoders[1].ctx->codecCtx->height, 128);
  EXPECT_EQ(mte.getGopDis(), 0.0f);

  const int w = 64, h = 32;
  std::vector<unsigned char> picture(w * 4 * h, 0x80);
  Array<Array<unsigned char> > packets;
  int key = 0;
  mte.Enc(picture.data(), w * 4, w, h, packets, key);
  EXPECT_EQ(key, 1);
  EXPECT_GT(packets.data[0].length, 0);
  EXPECT_GT(packets.data[1].length, 0);
}

}  // namespace
