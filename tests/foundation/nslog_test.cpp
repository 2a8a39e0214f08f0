// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/NSLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// Two calls are captured together, so the pattern shows that a text without a newline gets one and
// a text that brings its own does not get a second.
TEST(NSLog, WritesOneStampedLineToStandardError) {
  testing::internal::CaptureStderr();
  NSLog("num remotes: %d", 3);
  NSLog("already ends its line\n");
  std::string out = testing::internal::GetCapturedStderr();
  // regex_match must consume the whole capture, so an extra blank line or stray output fails. The
  // line breaks inside the raw string belong to the pattern.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+\] num remotes: 3
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+\] already ends its line
)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

// A line that comes thousands of times a second is written a few times,
// then counted; a different line first writes the count.
TEST(NSLog, ALineRepeatedManyTimesASecondIsCollapsedIntoACount) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10000; ++i) NSLog("flood from %s", "127.0.0.1");
  NSLog("something else");
  NSLog("flood from %s", "127.0.0.1");
  std::string out = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  // The stamp differs from line to line, so only the text after the first "] " is kept.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(out.find("] ", start) + 2, end - out.find("] ", start) - 2));
  // Five floods in full, the count of the other 10000 - 5 = 9995, the different line, then the
  // flood again, written in full because the run was broken.
  ASSERT_EQ(lines.size(), 8u) << out;
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], "flood from 127.0.0.1");
  EXPECT_EQ(lines[5], "Last message repeated 9995 more times");
  EXPECT_EQ(lines[6], "something else");
  EXPECT_EQ(lines[7], "flood from 127.0.0.1");
}
