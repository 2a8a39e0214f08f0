// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "TestPicture.h"

namespace {

// The host detects unchanged frames with libdeflate's adler32 in place of
// zlib's; both must give the same value from the start value 0.
TEST(Adler32, LibdeflateMatchesZlibFromZero) {
  const int w = 1920, h = 1080, line = w * 4 + 32;
  std::vector<unsigned char> frame(static_cast<size_t>(line) * h);
  DrawTestPicture(frame.data(), w, h, line, 3);
  // zlib folds its sums every 5552 bytes: lengths around that, and the frame.
  for (size_t length : {size_t{0}, size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{65537},
                        frame.size()}) {
    const uLong expected = adler32(0, frame.data(), static_cast<uInt>(length));
    EXPECT_EQ(libdeflate_adler32(0, frame.data(), length), expected) << length;
  }
  // All-0xFF bytes drive both sums to their largest values before folding.
  std::vector<unsigned char> ones(frame.size(), 0xFF);
  EXPECT_EQ(libdeflate_adler32(0, ones.data(), ones.size()),
            adler32(0, ones.data(), static_cast<uInt>(ones.size())));
}

}  // namespace
