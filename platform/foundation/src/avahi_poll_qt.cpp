// SPDX-License-Identifier: GPL-3.0-or-later
#include "avahi_poll_qt.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

struct AvahiWatch : QObject {
  int fd = -1;
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  QSocketNotifier* reader = nullptr;
  QSocketNotifier* writer = nullptr;
  AvahiWatchEvent dispatching = AvahiWatchEvent(0);  // what the running callback was told
  bool freed = false;

  void update(AvahiWatchEvent events) {
    reader->setEnabled(!freed && (events & AVAHI_WATCH_IN));
    writer->setEnabled(!freed && (events & AVAHI_WATCH_OUT));
  }

  void dispatch(AvahiWatchEvent event) {
    if (freed) return;
    dispatching = event;
    callback(this, fd, event, userdata);
    dispatching = AvahiWatchEvent(0);  // still valid: freeing is deferred
  }
};

struct AvahiTimeout : QObject {
  QTimer timer;
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;

  // Avahi passes an absolute time of the wall clock (gettimeofday).
  void update(const struct timeval* when) {
    timer.stop();
    if (!when) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    long long micros = (long long)(when->tv_sec - now.tv_sec) * 1000000 + (when->tv_usec - now.tv_usec);
    long long millis = micros <= 0 ? 0 : (micros + 999) / 1000;
    timer.start(int(std::min<long long>(millis, INT32_MAX)));
  }
};

namespace {

AvahiWatch* WatchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata) {
  auto* watch = new AvahiWatch;
  watch->fd = fd;
  watch->callback = callback;
  watch->userdata = userdata;
  // One notifier per direction, so a write event is reported as one.
  watch->reader = new QSocketNotifier(fd, QSocketNotifier::Read, watch);
  watch->writer = new QSocketNotifier(fd, QSocketNotifier::Write, watch);
  QObject::connect(watch->reader, &QSocketNotifier::activated, watch, [watch] { watch->dispatch(AVAHI_WATCH_IN); });
  QObject::connect(watch->writer, &QSocketNotifier::activated, watch, [watch] { watch->dispatch(AVAHI_WATCH_OUT); });
  watch->update(events);
  return watch;
}

void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent events) { watch->update(events); }

AvahiWatchEvent WatchGetEvents(AvahiWatch* watch) { return watch->dispatching; }

void WatchFree(AvahiWatch* watch) {
  watch->freed = true;
  watch->update(AvahiWatchEvent(0));
  watch->deleteLater();
}

AvahiTimeout* TimeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata) {
  auto* timeout = new AvahiTimeout;
  timeout->callback = callback;
  timeout->userdata = userdata;
  timeout->timer.setSingleShot(true);
  timeout->timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timeout->timer, &QTimer::timeout, timeout,
                   [timeout] { timeout->callback(timeout, timeout->userdata); });
  timeout->update(when);
  return timeout;
}

void TimeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) { timeout->update(when); }

void TimeoutFree(AvahiTimeout* timeout) {
  timeout->timer.stop();
  timeout->deleteLater();
}

}  // namespace

AvahiQtPoll::AvahiQtPoll() {
  m_poll.userdata = this;
  m_poll.watch_new = WatchNew;
  m_poll.watch_update = WatchUpdate;
  m_poll.watch_get_events = WatchGetEvents;
  m_poll.watch_free = WatchFree;
  m_poll.timeout_new = TimeoutNew;
  m_poll.timeout_update = TimeoutUpdate;
  m_poll.timeout_free = TimeoutFree;
}
