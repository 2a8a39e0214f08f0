// SPDX-License-Identifier: GPL-3.0-or-later
// A test of the host program as a black box, with its processes in
// `system`: it needs the tests' namespace and shows the host's log when it
// fails.
#pragma once

#include "E2eSystem.h"
#include "avahi_namespace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class HostProgramTest : public testing::Test {
protected:
    void SetUp() override { SKERVALIN_REQUIRE_AVAHI_NAMESPACE(); }

    void TearDown() override
    {
        if (HasFailure() && system.host)
            std::fprintf(stderr, "host log:\n%s\n", hostLog().c_str());
    }

    // With how the host ended, once it has: a log without a last word does
    // not say whether it exited or was killed.
    std::string hostLog() const
    {
        if (!system.host)
            return "";
        const std::string ending = system.host->program().ending();
        return system.host->log() + (ending.empty() ? "" : "[the host " + ending + "]\n");
    }

    TestSystem system;
};
