// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Why the private avahi-daemon is not there, or "" inside its namespace.
inline std::string AvahiNamespaceMissing() {
  if (std::getenv("SKERVALIN_AVAHI_NETNS")) return "";
  if (const char* why = std::getenv("SKERVALIN_AVAHI_UNAVAILABLE")) return why;
  return "not run through tests/support/avahi-netns exec (use ctest)";
}

// First statement of a discovery test: skips without the daemon, except
// under CI=true, where the test must run and fails instead.
#define SKERVALIN_REQUIRE_AVAHI_NAMESPACE()                                        \
  do {                                                                           \
    std::string why_ = AvahiNamespaceMissing();                                  \
    if (!why_.empty()) {                                                         \
      const char* ci_ = std::getenv("CI");                                       \
      if (ci_ && std::strcmp(ci_, "true") == 0) FAIL() << "CI=true: " << why_;   \
      GTEST_SKIP() << why_;                                                      \
    }                                                                            \
  } while (0)
