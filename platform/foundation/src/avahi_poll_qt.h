// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <avahi-common/watch.h>

// An AvahiPoll whose watches and timeouts run on the Qt event loop of the
// thread that creates it. Avahi may update or free a watch or a timeout from
// inside its own callback, so they are released late.
class AvahiQtPoll {
 public:
  AvahiQtPoll();
  const AvahiPoll* poll() const { return &m_poll; }

 private:
  AvahiPoll m_poll;
};
