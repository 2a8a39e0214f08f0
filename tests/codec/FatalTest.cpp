// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "VideoCoder.h"

namespace {

// The coders run a worker thread: death tests re-run the binary instead of forking it.
class Fatal : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Encoder and decoder must both end the process with code 1 when the picture is too low for its
// top stripe.
TEST_P(Fatal, FrameUnderEightRowsCannotOpenTopStripe) {
  const int height = GetParam();
  std::vector<unsigned char> picture(64 * 4 * 8);
  Array<Array<unsigned char> > packets;
  // The coder is created inside the statement, so it lives and exits in the child process. The
  // message is matched at the end of stderr, as the codec library may log lines before it.
  EXPECT_EXIT(
      {
        mtEncoder enc;
        int key = 0;
        enc.Enc(picture.data(), 64 * 4, 64, height, packets, key);
      },
      testing::ExitedWithCode(1), testing::EndsWith("Could not open codec\n"));
  // `packets` is still empty, because Enc filled nothing in this process. The decoder has to fail
  // on the size alone.
  EXPECT_EXIT(
      {
        mtDecoder dec;
        dec.Dec(packets, 64, height, picture.data(), 64 * 4);
      },
      testing::ExitedWithCode(1), testing::EndsWith("Could not open codec\n"));
}

INSTANTIATE_TEST_SUITE_P(Codec, Fatal, testing::Values(7, 1, 0),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Rows";
                         });

// The height of 128 is valid, so the width alone stops the codec from opening. Without the
// fixture's SetUp the test sets the death test style itself.
TEST(FatalContext, ZeroWidthEncoderCannotOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SContex ctx;
        ctx.UpdateContext(0, 128);
      },
      testing::ExitedWithCode(1), testing::EndsWith("Could not open codec\n"));
}

}  // namespace
