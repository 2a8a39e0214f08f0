// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Foundation/NSNetServices.h"
#include "avahi_client.h"

#include <avahi-client/lookup.h>

#include <map>
#include <tuple>

// Declares the browser for services of one type, whose results reach the caller through the
// delegate. Repeated sightings of a service are counted in a map, so the caller sees it appear
// once and vanish once.
class AvahiNetServiceBrowser final : public NSNetServiceBrowser, private AvahiSessionListener {
 public:
  AvahiNetServiceBrowser() = default;
  ~AvahiNetServiceBrowser() override;

  void setDelegate(NSNetServiceBrowserDelegate* delegate) override { m_delegate = delegate; }
  NSNetServiceBrowserDelegate* delegate() const override { return m_delegate; }
  void searchForServicesOfType(const QString& type, const QString& domain) override;
  void stop() override;

 private:
  // Interface and protocol are left out on purpose: sightings that differ only in these must meet
  // in one entry.
  struct Key {
    QString name, type, domain;
    bool operator<(const Key& other) const {
      return std::tie(name, type, domain) < std::tie(other.name, other.type, other.domain);
    }
  };
  // The daemon reports a service once per interface and protocol.
  struct Entry {
    // Starts at 0, which marks an entry just made by the map's operator[].
    int sightings = 0;
    std::shared_ptr<NSNetService> service;
  };

  void avahiSessionRunning(AvahiClient* client) override;
  void avahiSessionLost(const QString& reason) override;
  void event(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain);

  NSNetServiceBrowserDelegate* m_delegate = nullptr;
  QString m_type, m_domain;
  // m_searching can be true without a browser, while the daemon is away.
  bool m_searching = false, m_listening = false;
  AvahiServiceBrowser* m_browser = nullptr;
  std::map<Key, Entry> m_found;
};
