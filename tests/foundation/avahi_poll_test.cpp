// SPDX-License-Identifier: GPL-3.0-or-later
// The AvahiPoll adapter on the Qt event loop, driven by a pipe, no daemon.
#include "avahi_poll_qt.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor does
  // not allow.
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

struct WatchLog {
  const AvahiPoll* api = nullptr;
  std::vector<AvahiWatchEvent> events;      // what the callback was told
  std::vector<AvahiWatchEvent> seenInside;  // watch_get_events from inside
  bool freeInside = false;
  // When false, the unread byte keeps the pipe readable, so an enabled watch can keep firing.
  bool drain = true;
};

void OnWatch(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* userdata) {
  auto* log = static_cast<WatchLog*>(userdata);
  log->events.push_back(event);
  // Asked during the callback, because the tests expect watch_get_events() to give 0 once it has
  // returned. It must also come before the watch is freed.
  log->seenInside.push_back(log->api->watch_get_events(watch));
  // Takes up to 64 bytes, enough to empty the pipe after the tests' one-byte writes, so
  // readability ends with this call.
  if (log->drain && (event & AVAHI_WATCH_IN)) {
    char buffer[64];
    (void)!read(fd, buffer, sizeof buffer);
  }
  // Comes last, since the watch must not be touched after it is freed.
  if (log->freeInside) log->api->watch_free(watch);
}

timeval InMilliseconds(int ms) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Adds in microseconds and carries whole seconds over: 40 ms after a tv_usec of 980000 gives
  // 1020000, which becomes one more second and 20000 microseconds.
  long long micros = now.tv_usec + ms * 1000LL;
  return timeval{now.tv_sec + time_t(micros / 1000000), suseconds_t(micros % 1000000)};
}

class AvahiPollTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    log.api = api;
  }
  // Must stay above api, whose initializer calls poll.poll(); members are initialized in
  // declaration order.
  AvahiQtPoll poll;
  const AvahiPoll* api = poll.poll();
  WatchLog log;
  Pipe pipe;
};

}  // namespace

TEST_F(AvahiPollTest, ReportsReadabilityAsInOnlyWhileInsideTheCallback) {
  AvahiWatch* watch = api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, OnWatch, &log);
  RunEventsFor(30);
  EXPECT_TRUE(log.events.empty()) << "nothing to read yet";
  ASSERT_EQ(write(pipe.fds[1], "x", 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return log.events.size() == 1; }));
  EXPECT_EQ(log.events[0], AVAHI_WATCH_IN);
  EXPECT_EQ(log.seenInside[0], AVAHI_WATCH_IN);
  // Outside the callback no event is current, although the watch is still registered for input.
  EXPECT_EQ(api->watch_get_events(watch), 0);
  api->watch_free(watch);
}

TEST_F(AvahiPollTest, ReportsWritabilityAsOutNotAsIn) {
  AvahiWatch* watch = api->watch_new(api, pipe.fds[1], AVAHI_WATCH_OUT, OnWatch, &log);
  // The write end of an empty pipe is writable straight away, so no data is needed to trigger this
  // watch.
  ASSERT_TRUE(WaitUntil([&] { return !log.events.empty(); }));
  // Switches the watch off, because the pipe stays writable and would go on producing events.
  api->watch_update(watch, AvahiWatchEvent(0));
  EXPECT_EQ(log.events[0], AVAHI_WATCH_OUT);
  EXPECT_EQ(log.seenInside[0], AVAHI_WATCH_OUT);
  api->watch_free(watch);
}

TEST_F(AvahiPollTest, UpdateSwitchesDirectionsOffAndOn) {
  log.drain = false;  // stays readable
  AvahiWatch* watch = api->watch_new(api, pipe.fds[0], AvahiWatchEvent(0), OnWatch, &log);
  ASSERT_EQ(write(pipe.fds[1], "x", 1), 1);
  RunEventsFor(30);
  EXPECT_TRUE(log.events.empty());
  api->watch_update(watch, AVAHI_WATCH_IN);
  ASSERT_TRUE(WaitUntil([&] { return !log.events.empty(); }));
  api->watch_update(watch, AvahiWatchEvent(0));
  // Taken after the switch-off. The number of callbacks so far is not fixed, so the test checks
  // that it stops growing rather than expecting an exact value.
  size_t seen = log.events.size();
  RunEventsFor(30);
  EXPECT_EQ(log.events.size(), seen);
  api->watch_free(watch);
}

TEST_F(AvahiPollTest, WatchFreedInsideItsCallbackIsNeverCalledAgain) {
  log.freeInside = true;
  log.drain = false;
  // The returned watch is not kept, because OnWatch frees it. The byte is left in the pipe, so a
  // watch that survived would fire again during the 50 ms that follow.
  api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, OnWatch, &log);
  ASSERT_EQ(write(pipe.fds[1], "x", 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return !log.events.empty(); }));
  RunEventsFor(50);
  EXPECT_EQ(log.events.size(), 1u);
}

namespace {
struct TimeoutLog {
  const AvahiPoll* api = nullptr;
  int fired = 0;
  bool freeInside = false;
};
void OnTimeout(AvahiTimeout* timeout, void* userdata) {
  auto* log = static_cast<TimeoutLog*>(userdata);
  ++log->fired;
  if (log->freeInside) log->api->timeout_free(timeout);
}
}  // namespace

TEST_F(AvahiPollTest, TimeoutFiresOnceAtItsAbsoluteTimeAndStaysOffUntilUpdated) {
  TimeoutLog t{api};
  timeval soon = InMilliseconds(40);
  // The time given is a point on the wall clock, not a delay; the check after 10 ms catches a
  // timeout that fires at once.
  AvahiTimeout* timeout = api->timeout_new(api, &soon, OnTimeout, &t);
  RunEventsFor(10);
  EXPECT_EQ(t.fired, 0);
  ASSERT_TRUE(WaitUntil([&] { return t.fired == 1; }, 2000));
  RunEventsFor(100);
  EXPECT_EQ(t.fired, 1);

  timeval past = InMilliseconds(-1000);
  // An update arms the timeout again after it has fired, so the same object can be reused.
  api->timeout_update(timeout, &past);
  ASSERT_TRUE(WaitUntil([&] { return t.fired == 2; }, 2000));

  timeval later = InMilliseconds(30);
  api->timeout_update(timeout, &later);
  // Cancels the time set just before. The 100 ms wait goes well past those 30 ms, so a timeout
  // still armed would raise the count to 3.
  api->timeout_update(timeout, nullptr);  // disabled
  RunEventsFor(100);
  EXPECT_EQ(t.fired, 2);
  api->timeout_free(timeout);
}

TEST_F(AvahiPollTest, NullTimeoutNeverFiresAndFreeInsideCallbackIsSafe) {
  TimeoutLog idle{api};
  AvahiTimeout* never = api->timeout_new(api, nullptr, OnTimeout, &idle);
  // The third value sets freeInside, so OnTimeout releases this timeout and the test must not free
  // it again.
  TimeoutLog self{api, 0, true};
  timeval now = InMilliseconds(0);
  api->timeout_new(api, &now, OnTimeout, &self);
  ASSERT_TRUE(WaitUntil([&] { return self.fired == 1; }, 2000));
  RunEventsFor(50);
  EXPECT_EQ(self.fired, 1);
  EXPECT_EQ(idle.fired, 0);
  // This one never ran its callback, so it is still alive and has to be freed here.
  api->timeout_free(never);
}
