// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Foundation/NSNetServices.h"
#include "avahi_client.h"

#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

// Declares a network service whose getters return stored values and never wait for the daemon.
// Those values change as Avahi's reports come in: resolving fills in host name, port, addresses
// and TXT data, monitoring replaces the TXT data, and publishing may change the name. The session
// listener base is private, so session events are no part of the public interface.
class QTimer;

// Avahi types carry no trailing dot; the platform's names do.
QString AvahiTypeName(const QString& type);
QString PlatformName(const char* avahiName);

class AvahiNetService final : public NSNetService, private AvahiSessionListener {
 public:
  // The interface and protocol limit resolving and monitoring; publishing uses every interface.
  AvahiNetService(const QString& domain, const QString& type, const QString& name, int port,
                  AvahiIfIndex interface = AVAHI_IF_UNSPEC, AvahiProtocol protocol = AVAHI_PROTO_UNSPEC);
  ~AvahiNetService() override;

  QString name() const override { return m_name; }
  QString type() const override { return m_type; }
  QString domain() const override { return m_domain; }
  QString hostName() const override { return m_hostName; }
  int port() const override { return m_port; }
  std::vector<SocketAddress> addresses() const override { return m_addresses; }
  void setDelegate(NSNetServiceDelegate* delegate) override { m_delegate = delegate; }
  NSNetServiceDelegate* delegate() const override { return m_delegate; }

  void resolveWithTimeout(double seconds) override;
  void startMonitoring() override;
  void stopMonitoring() override;
  void stop() override;
  void publish() override;
  QByteArray TXTRecordData() const override { return m_txt; }
  bool setTXTRecordData(const QByteArray& txt) override;

 private:
  void avahiSessionRunning(AvahiClient* client) override;
  void avahiSessionLost(const QString& reason) override;
  void startWhatIsWanted();
  void startResolver(AvahiClient* client);
  void startRecordBrowser(AvahiClient* client);
  void startPublishing(AvahiClient* client);
  void resolved(AvahiResolverEvent event, const char* host, const AvahiAddress* address, uint16_t port,
                AvahiStringList* txt, AvahiIfIndex interface);
  void txtRecord(AvahiBrowserEvent event, const void* rdata, size_t size);
  void addToGroup();
  void rename();
  void failPublishing(int error);
  void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state);
  void endResolving(const NSNetServiceError* failure);
  void freeObjects();

  QString m_domain, m_type, m_name, m_hostName;
  // May be outside 0 to 65535, such as -1 for a service not yet resolved.
  int m_port;
  AvahiIfIndex m_interface;
  AvahiProtocol m_protocol;
  std::vector<SocketAddress> m_addresses;
  // Holds the serialized record for all three activities: the one to publish, or the last one
  // received.
  QByteArray m_txt;
  // Not owned, and may be null.
  NSNetServiceDelegate* m_delegate = nullptr;

  bool m_txtReported = false;
  // What is wanted, whether or not the daemon is there; m_listening instead records the
  // registration with the session.
  bool m_resolving = false, m_monitoring = false, m_publishing = false, m_listening = false;
  QTimer* m_resolveTimer = nullptr;
  // Non-null only while the matching Avahi object exists; losing the session resets all three.
  AvahiServiceResolver* m_resolver = nullptr;
  AvahiRecordBrowser* m_recordBrowser = nullptr;
  AvahiEntryGroup* m_group = nullptr;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
