#include "Foundation/NSLog.h"

#include <gtest/gtest.h>

#include <regex>

TEST(NSLog, WritesOneStampedLineToStandardError) {
  testing::internal::CaptureStderr();
  NSLog("num remotes: %d", 3);
  NSLog("already ends its line\n");
  std::string out = testing::internal::GetCapturedStderr();
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+\] num remotes: 3
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+\] already ends its line
)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}
