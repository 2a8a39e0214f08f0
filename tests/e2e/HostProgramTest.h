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
            std::fprintf(stderr, "host log:\n%s\n", system.host->log().c_str());
    }

    std::string hostLog() const { return system.host ? system.host->log() : ""; }

    TestSystem system;
};
