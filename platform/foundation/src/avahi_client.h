// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "avahi_poll_qt.h"

#include <avahi-client/client.h>

#include <QString>

#include <memory>
#include <vector>

class QTimer;

// Told when the daemon connection is usable, and when it has gone: then every
// browser, resolver and entry group made on it is useless and is freed by
// its owner at once (the client is still valid during the call).
class AvahiSessionListener {
 public:
  virtual ~AvahiSessionListener() = default;
  virtual void avahiSessionRunning(AvahiClient* client) = 0;
  virtual void avahiSessionLost(const QString& reason) = 0;
};

// The process's one client of the Avahi daemon. It waits for a daemon that
// is not running yet and reconnects after the daemon went away.
class AvahiSession {
 public:
  static AvahiSession& shared();

  // Null unless running.
  AvahiClient* client() const { return m_running ? m_client : nullptr; }
  void addListener(AvahiSessionListener* listener);  // told at once if running
  void removeListener(AvahiSessionListener* listener);
  static QString errorText(int error);

 private:
  AvahiSession();
  void open();
  void stateChanged(AvahiClient* client, AvahiClientState state);
  void lose(const QString& reason);

  AvahiQtPoll m_poll;
  AvahiClient* m_client = nullptr;
  bool m_running = false;
  std::vector<AvahiSessionListener*> m_listeners;
  QTimer* m_retry = nullptr;
};
