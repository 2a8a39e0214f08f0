// SPDX-License-Identifier: GPL-3.0-or-later
// One platformd on a socket of its own for each test, with the driver loaded,
// stopped by its pid at the end whatever the test did.
#pragma once

#include "ChildProcess.h"
#include "SkervalinFrameBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Polls `condition` for up to ten seconds.
bool WaitUntil(const std::function<bool()>& condition);

class PlatformdTest : public ::testing::Test {
protected:
    // `testDisplay` is SKERVALIN_PLATFORM_TEST_DISPLAY ("" runs the display
    // system); `environment` adds to what platformd gets.
    void start(const char* testDisplay = "", const std::map<std::string, std::string>& environment = {});
    void TearDown() override;

    // A connection of the host's type through the platform's IOKit calls,
    // closed at the end of the test.
    io_connect_t open();

    // Room for more words than a command has, for the counts that are wrong.
    static IOReturn command(io_connect_t connect, uint64_t code, uint64_t arg1 = 0, uint64_t arg2 = 0,
                            int32_t count = 8);

    // The display lit in its only mode, width x height, and mapped: rows of
    // width x 4 bytes and 32 more.
    void lightAndMap(io_connect_t connect, uint32_t width, uint32_t height, unsigned char** pixels);

    // What platformd wrote to its kernel log file so far.
    std::string logText() const;

    std::string directory;
    std::string socketPath;
    std::unique_ptr<ChildProcess> platformd;
    std::vector<io_connect_t> connections;
};
