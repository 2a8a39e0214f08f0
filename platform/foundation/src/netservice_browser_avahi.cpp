// SPDX-License-Identifier: GPL-3.0-or-later
#include "netservice_browser_avahi.h"

#include "netservice_avahi.h"

// Searches for services of one type and tells the delegate as they come and go. A search starts an
// Avahi browser as soon as the session runs, and event() turns the daemon's reports into one
// service object per name, type and domain, kept in m_found. If the session is lost, the known
// services are withdrawn and the search resumes with the next session. The object stays registered
// as a listener from its first search until it is destroyed.
AvahiNetServiceBrowser::~AvahiNetServiceBrowser() {
  stop();
  if (m_listening) AvahiSession::shared().removeListener(this);
}

void AvahiNetServiceBrowser::searchForServicesOfType(const QString& type, const QString& domain) {
  // Drops the previous search and its services without removal reports; entries left in m_found
  // would swallow the first reports of the new search.
  stop();
  m_type = type;
  m_domain = domain;
  // Must be set before addListener(), which may call avahiSessionRunning() at once, and that does
  // nothing unless a search is wanted.
  m_searching = true;
  if (!m_listening) {
    m_listening = true;
    AvahiSession::shared().addListener(this);
  } else if (AvahiClient* client = AvahiSession::shared().client()) {
    avahiSessionRunning(client);
  }
}

void AvahiNetServiceBrowser::stop() {
  m_searching = false;
  if (m_browser) avahi_service_browser_free(m_browser);
  m_browser = nullptr;
  m_found.clear();
}

void AvahiNetServiceBrowser::avahiSessionRunning(AvahiClient* client) {
  // The session may come up after stop(), or while a browser already exists.
  if (!m_searching || m_browser) return;
  QByteArray domain = m_domain.isEmpty() ? QByteArray() : AvahiTypeName(m_domain).toUtf8();
  m_browser = avahi_service_browser_new(
      client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiTypeName(m_type).toUtf8().constData(),
      domain.isEmpty() ? nullptr : domain.constData(), AvahiLookupFlags(0),
      [](AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
        static_cast<AvahiNetServiceBrowser*>(self)->event(browser, interface, protocol, event, name, type, domain);
      },
      this);
  if (!m_browser) {
    m_searching = false;
    NSNetServiceError failure{NSNetServiceError::BadArgument, AvahiSession::errorText(avahi_client_errno(client))};
    if (m_delegate) m_delegate->netServiceBrowserDidNotSearch(this, failure);
  }
}

// The daemon's browser is gone with the connection; a new one reports the
// services again, so the old reports are withdrawn.
void AvahiNetServiceBrowser::avahiSessionLost(const QString&) {
  if (m_browser) avahi_service_browser_free(m_browser);
  m_browser = nullptr;
  // The map is emptied before the delegate is called, since a delegate that stops or restarts the
  // search would otherwise change it during the loop.
  auto found = std::move(m_found);
  m_found.clear();
  for (auto& [key, entry] : found)
    if (m_delegate) m_delegate->netServiceBrowserDidRemoveService(this, entry.service, false);
}

void AvahiNetServiceBrowser::event(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                   AvahiBrowserEvent event, const char* name, const char* type, const char* domain) {
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      Key key{QString::fromUtf8(name), PlatformName(type), PlatformName(domain)};
      Entry& entry = m_found[key];
      // The count is compared before it goes up. A service seen over IPv4 and IPv6 gives counts 0
      // and 1: the first creates and reports it, the second returns here.
      if (entry.sightings++ > 0) return;
      // The port is unknown until the service is resolved, hence -1. Resolving will use the
      // interface and protocol of this first sighting.
      entry.service = std::make_shared<AvahiNetService>(key.domain, key.type, key.name, -1, interface, protocol);
      if (m_delegate) m_delegate->netServiceBrowserDidFindService(this, entry.service, false);
      return;
    }
    case AVAHI_BROWSER_REMOVE: {
      Key key{QString::fromUtf8(name), PlatformName(type), PlatformName(domain)};
      auto it = m_found.find(key);
      // Only the last sighting to go removes the service: from 2, the first removal leaves 1 and
      // returns, the second reaches 0. Unknown services are ignored.
      if (it == m_found.end() || --it->second.sightings > 0) return;
      // Taken out before erase() destroys the entry, as the delegate still needs the object.
      std::shared_ptr<NSNetService> service = std::move(it->second.service);
      m_found.erase(it);
      if (m_delegate) m_delegate->netServiceBrowserDidRemoveService(this, service, false);
      return;
    }
    case AVAHI_BROWSER_FAILURE: {
      // The error is read through the browser's client, so this comes before the browser is freed.
      NSNetServiceError failure{NSNetServiceError::Unknown,
                                AvahiSession::errorText(avahi_client_errno(avahi_service_browser_get_client(browser)))};
      avahi_service_browser_free(m_browser);
      m_browser = nullptr;
      // A failed search is not taken up again by a later session.
      m_searching = false;
      if (m_delegate) m_delegate->netServiceBrowserDidNotSearch(this, failure);
      return;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      return;
  }
}
