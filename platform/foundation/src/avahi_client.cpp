// SPDX-License-Identifier: GPL-3.0-or-later
#include "avahi_client.h"

#include <avahi-common/error.h>

#include <QTimer>

#include <algorithm>

namespace {
constexpr int kRetryMilliseconds = 2000;  // when even the system bus is missing
}

AvahiSession& AvahiSession::shared() {
  static AvahiSession* session = new AvahiSession;  // lives as long as the process
  return *session;
}

QString AvahiSession::errorText(int error) { return QString::fromUtf8(avahi_strerror(error)); }

AvahiSession::AvahiSession() {
  m_retry = new QTimer;
  m_retry->setSingleShot(true);
  m_retry->setInterval(kRetryMilliseconds);
  QObject::connect(m_retry, &QTimer::timeout, [this] { open(); });
  open();
}

void AvahiSession::open() {
  int error = 0;
  // NO_FAIL: a daemon that is not (yet) running is waited for.
  m_client = avahi_client_new(
      m_poll.poll(), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<AvahiSession*>(self)->stateChanged(client, state);
      },
      this, &error);
  if (!m_client) {
    lose(errorText(error));
    m_retry->start();
  }
}

void AvahiSession::stateChanged(AvahiClient* client, AvahiClientState state) {
  // The first report comes from inside avahi_client_new.
  if (!m_client) m_client = client;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING: {
      m_running = true;
      auto listeners = m_listeners;
      for (AvahiSessionListener* listener : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
          listener->avahiSessionRunning(client);
      break;
    }
    case AVAHI_CLIENT_FAILURE: {
      QString reason = errorText(avahi_client_errno(client));
      m_running = false;
      lose(reason);
      QTimer::singleShot(0, [this, client] {
        avahi_client_free(client);
        if (m_client == client) m_client = nullptr;
        open();
      });
      break;
    }
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is being (re)registered; browsing goes on.
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (m_running) {
        m_running = false;
        lose(QStringLiteral("Avahi daemon is not running"));
      }
      break;
  }
}

void AvahiSession::lose(const QString& reason) {
  auto listeners = m_listeners;
  for (AvahiSessionListener* listener : listeners)
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
      listener->avahiSessionLost(reason);
}

void AvahiSession::addListener(AvahiSessionListener* listener) {
  m_listeners.push_back(listener);
  if (client()) listener->avahiSessionRunning(m_client);
}

void AvahiSession::removeListener(AvahiSessionListener* listener) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}
