// SPDX-License-Identifier: GPL-3.0-or-later
#include "netservice_avahi.h"

#include <avahi-common/alternative.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstring>

// Resolves, monitors and publishes one DNS service through the Avahi daemon. Each request sets a
// flag for what is wanted; startWhatIsWanted() then has avahiSessionRunning() create the matching
// Avahi object, at once or when the session comes up. Avahi's callbacks carry the object as user
// data and lead to resolved(), txtRecord() and groupChanged(), which update the fields before the
// delegate hears of it. A lost session frees the Avahi objects but leaves the flags set, so the
// work resumes with the next session.
QString AvahiTypeName(const QString& type) { return type.endsWith('.') ? type.chopped(1) : type; }

// Null and empty input both give an empty name, not a lone dot. "host.local" becomes
// "host.local.", and a name that already ends in a dot is left alone.
QString PlatformName(const char* avahiName) {
  QString name = QString::fromUtf8(avahiName ? avahiName : "");
  return name.isEmpty() || name.endsWith('.') ? name : name + '.';
}

namespace {

// Bounds the renaming loop in addToGroup(), so a long run of taken names ends in a publishing
// error.
constexpr int kMaxRenames = 32;

// IPv4 addresses only: Avahi publishes AAAA records over IPv4 as well, so an
// unspecified family may answer with ::1 or a link-local address that the
// peer does not listen on, and one report carries a single address.
constexpr AvahiProtocol kAddressProtocol = AVAHI_PROTO_INET;

QByteArray SerializedTxt(AvahiStringList* list) {
  // The first call has no buffer and only measures; the second fills the array, which must already
  // have that size.
  QByteArray bytes(int(avahi_string_list_serialize(list, nullptr, 0)), '\0');
  avahi_string_list_serialize(list, bytes.data(), bytes.size());
  return bytes;
}

SocketAddress ToSocketAddress(const AvahiAddress& address, uint16_t port, AvahiIfIndex interface) {
  SocketAddress out;
  out.port = port;
  if (address.proto == AVAHI_PROTO_INET) {
    // Avahi keeps the address in network byte order while QHostAddress takes a host-order number:
    // the bytes 7F 00 00 01 have to become 0x7F000001 on any machine.
    out.address = QHostAddress(qFromBigEndian<quint32>(address.data.ipv4.address));
  } else {
    out.address = QHostAddress(address.data.ipv6.address);
    // Link-local addresses only work through the interface they came from.
    if (out.address.isLinkLocal() && interface >= 0) out.address.setScopeId(QString::number(interface));
  }
  return out;
}

}  // namespace

AvahiNetService::AvahiNetService(const QString& domain, const QString& type, const QString& name, int port,
                                 AvahiIfIndex interface, AvahiProtocol protocol)
    : m_domain(domain), m_type(type), m_name(name), m_port(port), m_interface(interface), m_protocol(protocol) {
  m_resolveTimer = new QTimer;
  m_resolveTimer->setSingleShot(true);
  // The error passed here reaches the delegate only if no address was found. The timer is deleted
  // in the destructor, so this lambda cannot run with a dead `this`.
  QObject::connect(m_resolveTimer, &QTimer::timeout, [this] {
    NSNetServiceError timeout{NSNetServiceError::Timeout, QStringLiteral("Timeout reached")};
    endResolving(&timeout);
  });
}

AvahiNetService::~AvahiNetService() {
  *m_alive = false;
  // The Avahi objects hold `this` for their callbacks and must not outlive it.
  freeObjects();
  if (m_listening) AvahiSession::shared().removeListener(this);
  delete m_resolveTimer;
}

void AvahiNetService::freeObjects() {
  if (m_resolver) avahi_service_resolver_free(m_resolver);
  if (m_recordBrowser) avahi_record_browser_free(m_recordBrowser);
  if (m_group) avahi_entry_group_free(m_group);
  // The pointers must be null again, because avahiSessionRunning() takes a non-null one to mean
  // that the object is already at work.
  m_resolver = nullptr;
  m_recordBrowser = nullptr;
  m_group = nullptr;
}

// Creates only what is wanted and not yet there, so it can be called repeatedly: a resolve begun
// during monitoring adds a resolver and leaves the record browser as it is.
void AvahiNetService::avahiSessionRunning(AvahiClient* client) {
  if (m_resolving && !m_resolver) startResolver(client);
  if (m_monitoring && !m_recordBrowser) startRecordBrowser(client);
  if (m_publishing && !m_group) startPublishing(client);
}

void AvahiNetService::avahiSessionLost(const QString&) { freeObjects(); }

void AvahiNetService::resolveWithTimeout(double seconds) {
  // A repeated call replaces the resolver and restarts the time-out. m_addresses is kept, so
  // addresses found earlier are not announced a second time.
  if (m_resolver) avahi_service_resolver_free(m_resolver);
  m_resolver = nullptr;
  m_resolving = true;
  // The time also runs while the daemon is away. Fractions of a millisecond round up, so 0.0004 s
  // waits 1 ms, not 0; negative times count as 0.
  m_resolveTimer->start(int(std::ceil(std::max(0.0, seconds) * 1000)));
  startWhatIsWanted();
}

// Starts what is wanted now if the daemon is there, else once it is.
void AvahiNetService::startWhatIsWanted() {
  if (!m_listening) {
    // Set before addListener(), which may call back at once: a delegate that makes another request
    // from there must not register this object twice.
    m_listening = true;
    AvahiSession::shared().addListener(this);  // calls avahiSessionRunning if running
  } else if (AvahiClient* client = AvahiSession::shared().client()) {
    avahiSessionRunning(client);
  }
}

void AvahiNetService::startResolver(AvahiClient* client) {
  // The temporary UTF-8 arrays live until the call returns. A null domain leaves the choice to the
  // daemon.
  m_resolver = avahi_service_resolver_new(
      client, m_interface, m_protocol, m_name.toUtf8().constData(), AvahiTypeName(m_type).toUtf8().constData(),
      m_domain.isEmpty() ? nullptr : AvahiTypeName(m_domain).toUtf8().constData(), kAddressProtocol,
      AvahiLookupFlags(0),
      [](AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event, const char*,
         const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
         AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
        static_cast<AvahiNetService*>(self)->resolved(event, host, address, port, txt, interface);
      },
      this);
  if (!m_resolver) {
    NSNetServiceError failure{NSNetServiceError::BadArgument, AvahiSession::errorText(avahi_client_errno(client))};
    endResolving(&failure);
  }
}

// Runs for each report of the resolver, which stays active after a hit so that further addresses
// can arrive until the time-out or stop().
void AvahiNetService::resolved(AvahiResolverEvent event, const char* host, const AvahiAddress* address,
                               uint16_t port, AvahiStringList* txt, AvahiIfIndex interface) {
  if (event != AVAHI_RESOLVER_FOUND) {
    // The daemon's own time-out (5 s) lands here as well.
    int error = avahi_client_errno(avahi_service_resolver_get_client(m_resolver));
    NSNetServiceError failure{error == AVAHI_ERR_TIMEOUT ? NSNetServiceError::Timeout : NSNetServiceError::NotFound,
                              AvahiSession::errorText(error)};
    // With an address in hand, a later error ends the resolve quietly; without one the delegate
    // gets the failure.
    endResolving(m_addresses.empty() ? &failure : nullptr);
    return;
  }
  m_hostName = PlatformName(host);
  m_port = port;
  m_txt = SerializedTxt(txt);
  SocketAddress found = ToSocketAddress(*address, port, interface);
  // Host name, port and TXT data are refreshed even for a known address, but the delegate is told
  // only of new ones.
  if (std::find(m_addresses.begin(), m_addresses.end(), found) != m_addresses.end()) return;
  m_addresses.push_back(found);
  if (m_delegate) m_delegate->netServiceDidResolveAddress(this);
}

// Resolution ends at the time-out; only one that found nothing is a failure.
void AvahiNetService::endResolving(const NSNetServiceError* failure) {
  // All state is settled before the delegate is called, so a new resolve started from its callback
  // is not undone here.
  m_resolving = false;
  m_resolveTimer->stop();
  // Avahi allows this from inside the resolver's own callback.
  if (m_resolver) avahi_service_resolver_free(m_resolver);
  m_resolver = nullptr;
  if (failure && m_addresses.empty() && m_delegate) m_delegate->netServiceDidNotResolve(this, *failure);
}

void AvahiNetService::startMonitoring() {
  // Only a real start resets this; calling again while monitoring does not make the same record be
  // reported twice.
  if (!m_monitoring) m_txtReported = false;
  m_monitoring = true;
  startWhatIsWanted();
}

void AvahiNetService::startRecordBrowser(AvahiClient* client) {
  char fullName[AVAHI_DOMAIN_NAME_MAX];
  // The record browser takes one full DNS name, so an empty domain must be spelled out here,
  // unlike in startResolver(). The join also escapes the name: "My.Disk" of type "_http._tcp"
  // gives "My\.Disk._http._tcp.local".
  QByteArray domain = m_domain.isEmpty() ? QByteArray("local") : AvahiTypeName(m_domain).toUtf8();
  if (avahi_service_name_join(fullName, sizeof fullName, m_name.toUtf8().constData(),
                              AvahiTypeName(m_type).toUtf8().constData(), domain.constData()) < 0)
    return;
  m_recordBrowser = avahi_record_browser_new(
      client, m_interface, m_protocol, fullName, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0),
      [](AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, uint16_t, uint16_t,
         const void* rdata, size_t size, AvahiLookupResultFlags, void* self) {
        static_cast<AvahiNetService*>(self)->txtRecord(event, rdata, size);
      },
      this);
}

void AvahiNetService::txtRecord(AvahiBrowserEvent event, const void* rdata, size_t size) {
  // Removals are ignored, so m_txt keeps the last record seen.
  if (event != AVAHI_BROWSER_NEW) return;
  // Record data has the same length-prefixed form as SerializedTxt() yields ("a=1" is the byte 3,
  // then those three characters), so it can be compared with what a resolve stored.
  QByteArray txt(static_cast<const char*>(rdata), qsizetype(size));
  // The record as it stands is reported once monitoring starts, then changes.
  if (m_txtReported && txt == m_txt) return;
  m_txtReported = true;
  m_txt = txt;
  if (m_delegate) m_delegate->netServiceDidUpdateTXTRecordData(this, m_txt);
}

void AvahiNetService::stopMonitoring() {
  m_monitoring = false;
  if (m_recordBrowser) avahi_record_browser_free(m_recordBrowser);
  m_recordBrowser = nullptr;
}

// Ends resolving and publishing without telling the delegate. Monitoring goes on until
// stopMonitoring(), and the object stays registered with the session.
void AvahiNetService::stop() {
  m_resolving = false;
  m_publishing = false;
  m_resolveTimer->stop();
  if (m_resolver) avahi_service_resolver_free(m_resolver);
  if (m_group) avahi_entry_group_free(m_group);
  m_resolver = nullptr;
  m_group = nullptr;
}

void AvahiNetService::publish() {
  // If a group already exists, avahiSessionRunning() leaves it alone and a second publish()
  // changes nothing.
  m_publishing = true;
  startWhatIsWanted();
}

void AvahiNetService::failPublishing(int error) {
  // Cleared so that the next session does not try the failed publication again.
  m_publishing = false;
  if (m_group) avahi_entry_group_free(m_group);
  m_group = nullptr;
  NSNetServiceError failure{NSNetServiceError::BadArgument, AvahiSession::errorText(error)};
  if (m_delegate) m_delegate->netServiceDidNotPublish(this, failure);
}

void AvahiNetService::startPublishing(AvahiClient* client) {
  // Services found by browsing have port -1 until resolved and are refused here. The cast to
  // uint16_t in addToGroup() relies on this check.
  if (m_port < 0 || m_port > 65535) return failPublishing(AVAHI_ERR_INVALID_PORT);
  m_group = avahi_entry_group_new(
      client,
      [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        static_cast<AvahiNetService*>(self)->groupChanged(group, state);
      },
      this);
  if (!m_group) return failPublishing(avahi_client_errno(client));
  addToGroup();
}

// Fills the group with the service and commits it. Success is not reported here but by
// groupChanged(), once the daemon has established the group.
void AvahiNetService::addToGroup() {
  AvahiStringList* txt = nullptr;
  if (!m_txt.isEmpty() && avahi_string_list_parse(m_txt.constData(), m_txt.size(), &txt) < 0)
    return failPublishing(AVAHI_ERR_INVALID_RECORD);
  QByteArray domain = m_domain.isEmpty() ? QByteArray() : AvahiTypeName(m_domain).toUtf8();
  int error = 0;
  // A name this daemon already publishes collides at once, not later.
  for (int attempt = 0; attempt < kMaxRenames; ++attempt) {
    error = avahi_entry_group_add_service_strlst(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.toUtf8().constData(),
        AvahiTypeName(m_type).toUtf8().constData(), domain.isEmpty() ? nullptr : domain.constData(), nullptr,
        uint16_t(m_port), txt);
    // Avahi errors are negative. If "Disk" is taken, the loop goes on with "Disk #2", then "Disk
    // #3"; if every attempt collides, the collision error remains and publishing fails.
    if (error != AVAHI_ERR_COLLISION) break;
    rename();
  }
  avahi_string_list_free(txt);
  if (error >= 0) error = avahi_entry_group_commit(m_group);
  if (error < 0) failPublishing(error);
}

// Another service has the name: take the next one, as the platform does.
void AvahiNetService::rename() {
  // Avahi allocates the returned string, hence avahi_free(). name() gives the new name from here
  // on.
  char* next = avahi_alternative_service_name(m_name.toUtf8().constData());
  m_name = QString::fromUtf8(next);
  avahi_free(next);
}

void AvahiNetService::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state) {
  if (!m_group) m_group = group;  // the first report comes from inside avahi_entry_group_new
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    if (m_delegate) m_delegate->netServiceDidPublish(this);
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    rename();
    // Here the collision is with a service elsewhere on the network, found after the commit. The
    // reset drops the entry with the old name before the group is filled again.
    avahi_entry_group_reset(m_group);
    addToGroup();
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    failPublishing(avahi_client_errno(avahi_entry_group_get_client(group)));
  }
}

bool AvahiNetService::setTXTRecordData(const QByteArray& txt) {
  AvahiStringList* list = nullptr;
  // Parsing comes first, so malformed data returns false and leaves m_txt untouched.
  if (!txt.isEmpty() && avahi_string_list_parse(txt.constData(), txt.size(), &list) < 0) return false;
  m_txt = txt;
  bool ok = true;
  // Without a group the data just waits in m_txt for addToGroup(). With one, the update must name
  // the same interface, protocol, name, type and domain as the entry that was added.
  if (m_group) {
    QByteArray domain = m_domain.isEmpty() ? QByteArray() : AvahiTypeName(m_domain).toUtf8();
    ok = avahi_entry_group_update_service_txt_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags(0), m_name.toUtf8().constData(),
                                                     AvahiTypeName(m_type).toUtf8().constData(),
                                                     domain.isEmpty() ? nullptr : domain.constData(), list) >= 0;
  }
  avahi_string_list_free(list);
  return ok;
}
