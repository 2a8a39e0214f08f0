// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetController.h"

#include "MTMessageTags.h"
#include "RemotesTableModel.h"
#include "UIMainDialog.h"
#include "ViewerApprovals.h"

#include "FreedMemory.h"
#include "ViewerPayload.h"

#include "Foundation/CSCopyMachineName.h"
#include "Foundation/NSLog.h"

#include <QHeaderView>
#include <QTableView>
#include <QTimer>

NetController* g_NetController = nullptr;

NetController* GetNetController() {
  if (!g_NetController) new NetController;  // registers itself and lives as long as the process
  return g_NetController;
}

NetController::NetController()
    : m_tableModel(std::make_unique<RemotesTableModel>(*this)),
      m_approvals(std::make_unique<ViewerApprovals>()),
      m_context(std::make_unique<QObject>()) {
  g_NetController = this;
}

NetController::~NetController() {
  if (g_NetController == this) g_NetController = nullptr;
  if (browser) browser->setDelegate(nullptr);
  for (auto& service : services) service->setDelegate(nullptr);
}

void NetController::awakeFromNib() { start(); }

void NetController::start() {
  browser = NSNetServiceBrowser::Create();
  services.clear();
  remotes.clear();
  if (servicesTable) {
    servicesTable->setModel(m_tableModel.get());
    servicesTable->setSelectionMode(QAbstractItemView::SingleSelection);  // empty selection allowed
    servicesTable->horizontalHeader()->hide();
    servicesTable->verticalHeader()->hide();
    servicesTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    servicesTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  }
  browser->setDelegate(this);
  browser->searchForServicesOfType(kServiceType, "");
}

// The only way to a discovered viewer: the callers have checked that the
// service is allowed.
void NetController::connectSocketTo(const SocketAddress& address, const QString& service) {
  auto socket = std::make_unique<AsyncSocket>(this);
  socket->setUserData(service);
  // A failed attempt is silent; the socket then goes with its disconnect.
  if (socket->connectToAddress(address)) m_connecting.push_back({std::move(socket), service});
}

bool NetController::connectToIP(const QString& address) {
  auto socket = std::make_unique<AsyncSocket>(this);
  socket->setUserData(address);
  if (!socket->connectToHost(address, kViewerPort)) return false;
  m_connecting.push_back({std::move(socket), QString()});
  return true;
}

void NetController::connectToService(NSNetService* service) {
  std::vector<SocketAddress> addresses = service->addresses();
  if (addresses.empty()) return;
  QString name = service->name();
  if (m_approvals->isAllowed(name)) return connectSocketTo(addresses.back(), name);
  if (m_approvals->addWaiting(name)) NSLog("Viewer %s waits to be allowed", qPrintable(name));
}

void NetController::allowViewer(const QString& name) {
  if (name.isEmpty()) return;
  m_approvals->allow(name);
  NSLog("Viewer %s allowed", qPrintable(name));
  for (const auto& service : services)
    if (service->name() == name) connectToService(service.get());
}

void NetController::revokeViewer(const QString& name) {
  if (name.isEmpty()) return;
  m_approvals->revoke(name);
  NSLog("Viewer %s no longer allowed", qPrintable(name));
  std::erase_if(m_connecting, [&](const Attempt& attempt) { return attempt.service == name; });
  auto ofThatService = [&](const QString& address, const MTMessageBroker*) {
    auto found = m_viewers.find(address);
    return found != m_viewers.end() && found->second.service == name;
  };
  if (releaseRemotes(ofThatService)) {
    updateTable();
    NSLog("num remotes: %d", numRemotes());
  }
  // Still on the network (and not allowed by the switch): it waits again.
  for (const auto& service : services)
    if (service->name() == name) connectToService(service.get());
}

void NetController::sendData(const std::optional<QByteArray>& data, int32_t tag) {
  if (remotes.empty()) return;
  // One record for every viewer; each broker queues the same one.
  auto message = std::make_shared<const MTMessage>(tag, data);
  // Only frame pairs may pass a viewer by; a tag 101 without a payload is
  // the greeting's reply, not frame data.
  if (tag == TagStream && data) return sendFrameHeader(message);
  if (tag == TagSample && data) return sendFrameData(message);
  std::vector<QString> notReading;
  for (auto& [host, broker] : remotes)
    if (!sendOther(host, *broker, message)) notReading.push_back(host);
  releaseNotReading(notReading);
}

bool NetController::sendOther(const QString& host, MTMessageBroker& broker,
                              const std::shared_ptr<const MTMessage>& message) {
  Viewer& viewer = m_viewers[host];
  uint64_t unsent = viewer.unsentOtherBytes + MTMessageBroker::framedLength(*message);
  if (unsent > m_backlogBound.bytes()) {
    NSLog("Viewer %s is not reading: %llu bytes of messages other than frames unsent; closing the connection",
          qPrintable(host), (unsigned long long)viewer.unsentOtherBytes);
    return false;
  }
  viewer.unsentOtherBytes = unsent;
  broker.sendMessage(message);
  return true;
}

void NetController::releaseNotReading(const std::vector<QString>& hosts) {
  if (hosts.empty()) return;
  releaseRemotes([&](const QString& address, const MTMessageBroker*) {
    return std::find(hosts.begin(), hosts.end(), address) != hosts.end();
  });
  updateTable();
  NSLog("num remotes: %d", numRemotes());
}

void NetController::messageBrokerDidSendMessage(MTMessageBroker* broker, const std::shared_ptr<const MTMessage>& message) {
  if (IsFramePairMessage(*message)) return;
  for (auto& [host, remote] : remotes) {
    if (remote.get() != broker) continue;
    uint64_t& unsent = m_viewers[host].unsentOtherBytes;
    unsent -= std::min(unsent, MTMessageBroker::framedLength(*message));
    return;
  }
}

// The frame loop queues a header and its data in one step, so the data
// that follows a header here is always its own.
void NetController::sendFrameHeader(const std::shared_ptr<const MTMessage>& message) {
  const QByteArray& header = *message->dataContent();
  bool keyFrame = IsKeyFrameHeader(header);
  uint64_t bound = m_backlogBound.bytes();
  int row = 0;
  for (auto& [host, broker] : remotes) {
    FramePairGate& gate = m_viewers[host].gate;
    bool wasWaiting = gate.waitingForKeyFrame();
    bool joining = gate.joining();
    uint64_t unsent = broker->unsentBytes();
    if (gate.admitHeader(keyFrame, unsent > bound)) {
      broker->sendMessage(message);
      if (wasWaiting && !joining)
        NSLog("Viewer %s caught up; frames resume at a key frame after %llu skipped", qPrintable(host),
              (unsigned long long)gate.skippedPairs());
    } else if (!joining) {
      if (!wasWaiting)
        NSLog("Viewer %s fell behind with %llu bytes unsent; skipping frames until it catches up", qPrintable(host),
              (unsigned long long)unsent);
      m_tableModel->skippedCountChanged(row);
    }
    ++row;
  }
  m_backlogBound.headerQueued(header, keyFrame);
}

void NetController::sendFrameData(const std::shared_ptr<const MTMessage>& message) {
  for (auto& [host, broker] : remotes)
    if (m_viewers[host].gate.admitData()) broker->sendMessage(message);
  m_backlogBound.dataQueued(*message->dataContent());
}

bool NetController::viewerWaitsToJoin() const {
  // One that is already behind could not take the key frame either.
  uint64_t bound = m_backlogBound.bytes();
  for (const auto& [host, broker] : remotes) {
    auto viewer = m_viewers.find(host);
    if (viewer != m_viewers.end() && viewer->second.gate.joining() && broker->unsentBytes() <= bound) return true;
  }
  return false;
}

uint64_t NetController::skippedFramePairs(const QString& host) const {
  auto it = m_viewers.find(host);
  return it == m_viewers.end() ? 0 : it->second.gate.skippedPairs();
}

void NetController::sendString(const QString& text, int32_t tag) { sendData(text.toUtf8(), tag); }
void NetController::sendSample(const std::optional<QByteArray>& data) { sendData(data, TagSample); }
void NetController::sendStream(const std::optional<QByteArray>& data) { sendData(data, TagStream); }

void NetController::updateTable() {
  // On the main thread already, so reloading now is waiting for it.
  m_tableModel->reloadData();
  if (g_MainDialog) g_MainDialog->connectionChanged(numRemotes());
}

QVariant NetController::tableViewObjectValueForTableColumnRow(const QString& columnIdentifier, int row) const {
  bool isNumber = false;
  int column = columnIdentifier.toInt(&isNumber);
  if (!isNumber || row < 0 || row >= int(remotes.size())) return QVariant();
  auto it = std::next(remotes.begin(), row);
  switch (column) {
    case 0:
      return it->second->socket()->userData();
    case 1:
      return qulonglong(skippedFramePairs(it->first));
    default:
      return QVariant();
  }
}

void NetController::netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                                    bool) {
  services.push_back(service);
  service->setDelegate(this);
  service->resolveWithTimeout(kResolveTimeout);
}

void NetController::netServiceBrowserDidRemoveService(NSNetServiceBrowser*,
                                                      const std::shared_ptr<NSNetService>& service, bool) {
  // A connection made to the service stays open; one waiting is gone.
  services.erase(std::remove(services.begin(), services.end(), service), services.end());
  QString name = service->name();
  if (std::none_of(services.begin(), services.end(), [&](const auto& other) { return other->name() == name; }))
    m_approvals->removeWaiting(name);
}

void NetController::netServiceDidResolveAddress(NSNetService* service) {
  std::vector<SocketAddress> addresses = service->addresses();
  NSLog("netServiceDidResolveAddress, %d: %s", int(addresses.size()),
        qPrintable(NSNetService::describeAddresses(addresses)));
  connectToService(service);
  service->startMonitoring();
}

void NetController::netServiceDidNotResolve(NSNetService*, const NSNetServiceError&) {
  NSLog("***netServiceDidResolveAddress");
}

void NetController::netServiceDidUpdateTXTRecordData(NSNetService* service, const QByteArray& txt) {
  NSLog("didUpdateTXTRecordData: %s",
        qPrintable(NSNetService::describeTXTRecordDictionary(NSNetService::dictionaryFromTXTRecordData(txt))));
  NSLog("%s", qPrintable(QStringLiteral("http://") + service->hostName() + QStringLiteral("/")));
}

std::optional<NetController::Attempt> NetController::takeConnecting(AsyncSocket* socket) {
  auto it = std::find_if(m_connecting.begin(), m_connecting.end(),
                         [&](const Attempt& attempt) { return attempt.socket.get() == socket; });
  if (it == m_connecting.end()) return std::nullopt;
  Attempt taken = std::move(*it);
  m_connecting.erase(it);
  return taken;
}

void NetController::onSocketDidConnectToHost(AsyncSocket* connected, const QString& host, quint16 port) {
  // Only an attempt of ours (allowed when it started, not withdrawn since)
  // becomes a viewer.
  std::optional<Attempt> attempt = takeConnecting(connected);
  if (!attempt) return;
  std::unique_ptr<MTMessageBroker> broker = MTMessageBroker::initWithSocket(attempt->socket);
  if (!broker) {
    // Nothing may be stored for it; dropping the socket closes it.
    attempt->socket->setDelegate(nullptr);
    return;
  }
  broker->setDelegate(this);
  NSLog("socket didConnectToHost: %s, %d", qPrintable(host), int(port));
  QByteArray name = CSCopyMachineName().toUtf8();
  // A newer connection from the same address replaces the older one, whose
  // destruction closes it without a disconnect report.
  QString address = connected->connectedHost();
  m_viewers[address] = Viewer{attempt->service, FramePairGate::Joining(), 0};
  sendOther(address, *broker, std::make_shared<const MTMessage>(TagHello, name));
  remotes[address] = std::move(broker);
  NSLog("num remotes: %d", numRemotes());
  updateTable();
  int bufferSize = conf.count("Buffer Size") ? conf["Buffer Size"].toInt() : 0;
  sendData(name, TagBufferSize + bufferSize);
}

void NetController::onSocketDidDisconnect(AsyncSocket* socket) {
  // Only attempts that never connected are still ours to hear about.
  takeConnecting(socket);
}

bool NetController::isConnected(const MTMessageBroker* broker) const {
  return std::any_of(remotes.begin(), remotes.end(), [&](const auto& remote) { return remote.second.get() == broker; });
}

void NetController::messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& message) {
  // Input is the user's own: only a viewer connected with the user's leave
  // may give it, not a broker on its way out.
  if (!isConnected(broker)) return;
  const std::optional<QByteArray>& payload = message->dataContent();
  const char* data = payload ? payload->constData() : "";
  int size = payload ? int(payload->size()) : 0;
  if (g_MainDialog) g_MainDialog->handleTag(message->tag(), data, size);
  if (message->tag() == TagHello) {
    NSLog("didReceiveMessage: %s", shownText(std::string_view(data, size_t(size))).c_str());
    // The reply is for the greeter alone: sent to everyone, one viewer's
    // greetings would pile messages up at all the others.
    for (auto& [host, remote] : remotes) {
      if (remote.get() != broker) continue;
      if (!sendOther(host, *broker, std::make_shared<const MTMessage>(TagSample, std::nullopt)))
        releaseNotReading({host});
      break;
    }
  }
  // A big message's memory goes back to the system once it is handled.
  if (uint64_t(size) >= kLargeMessageBytes) ReturnFreedMemory();
}

void NetController::messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) {
  NSLog("MessageBroker disconnect");
  releaseRemotes([&](const QString&, const MTMessageBroker* remote) { return remote == broker; });
  updateTable();
  NSLog("num remotes: %d", numRemotes());
}

// A broker may be in one of its own callbacks, so it is released once that
// has returned, and is deaf until then.
size_t NetController::releaseRemotes(const std::function<bool(const QString&, const MTMessageBroker*)>& which) {
  size_t released = 0;
  for (auto it = remotes.begin(); it != remotes.end();) {
    if (!which(it->first, it->second.get())) {
      ++it;
      continue;
    }
    auto broker = std::make_shared<std::unique_ptr<MTMessageBroker>>(std::move(it->second));
    (*broker)->setDelegate(nullptr);
    bool heldMuch = (*broker)->unsentBytes() >= kLargeMessageBytes;
    QTimer::singleShot(0, m_context.get(), [broker, heldMuch] {
      broker->reset();
      if (heldMuch) ReturnFreedMemory();
    });
    m_viewers.erase(it->first);
    it = remotes.erase(it);
    ++released;
  }
  return released;
}
