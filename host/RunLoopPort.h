// SPDX-License-Identifier: GPL-3.0-or-later
// A notification port that the event loop watches, as the run loop watches
// a port's source: `readable` runs on the main thread whenever results
// wait. Made at the first use, not with its owner: an owner may be built
// before the IOKit layer is (a static one).
#pragma once

#include <IOKit/IOKitLib.h>

#include <functional>
#include <memory>

class QSocketNotifier;

class RunLoopPort {
public:
    explicit RunLoopPort(std::function<void()> readable);
    ~RunLoopPort();
    RunLoopPort(const RunLoopPort&) = delete;
    RunLoopPort& operator=(const RunLoopPort&) = delete;

    // The port, made now if it was not; null when it cannot be.
    IONotificationPortRef get();

private:
    std::function<void()> readable_;
    IONotificationPortRef port_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};
