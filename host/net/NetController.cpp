#include "NetController.h"

#include "RemotesTableModel.h"
#include "UIMainDialog.h"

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
    : m_tableModel(std::make_unique<RemotesTableModel>(*this)), m_context(std::make_unique<QObject>()) {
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
    servicesTable->horizontalHeader()->setStretchLastSection(true);
  }
  browser->setDelegate(this);
  browser->searchForServicesOfType(kServiceType, "");
}

void NetController::connectSocketTo(const SocketAddress& address, const QString& userData) {
  auto socket = std::make_unique<AsyncSocket>(this);
  socket->setUserData(userData);
  // A failed attempt is silent; the socket then goes with its disconnect.
  if (socket->connectToAddress(address)) m_connecting.push_back(std::move(socket));
}

bool NetController::connectToIP(const QString& address) {
  auto socket = std::make_unique<AsyncSocket>(this);
  socket->setUserData(address);
  if (!socket->connectToHost(address, kViewerPort)) return false;
  m_connecting.push_back(std::move(socket));
  return true;
}

void NetController::connectToService(NSNetService* service) {
  std::vector<SocketAddress> addresses = service->addresses();
  if (!addresses.empty()) connectSocketTo(addresses.back(), service->name());
}

void NetController::sendData(const std::optional<QByteArray>& data, int32_t tag) {
  if (remotes.empty()) return;
  // One record for every viewer; each broker queues the same one.
  auto message = std::make_shared<const MTMessage>(tag, data);
  for (auto& [host, broker] : remotes) broker->sendMessage(message);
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
  if (columnIdentifier.toInt(&isNumber) != 0 || !isNumber) return QVariant();
  if (row < 0 || row >= int(remotes.size())) return QVariant();
  auto it = std::next(remotes.begin(), row);
  return it->second->socket()->userData();
}

void NetController::netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                                    bool) {
  services.push_back(service);
  service->setDelegate(this);
  service->resolveWithTimeout(kResolveTimeout);
}

void NetController::netServiceBrowserDidRemoveService(NSNetServiceBrowser*,
                                                      const std::shared_ptr<NSNetService>& service, bool) {
  // A connection made to the service stays open.
  services.erase(std::remove(services.begin(), services.end(), service), services.end());
}

void NetController::netServiceDidResolveAddress(NSNetService* service) {
  std::vector<SocketAddress> addresses = service->addresses();
  NSLog("netServiceDidResolveAddress, %d: %s", int(addresses.size()),
        qPrintable(NSNetService::describeAddresses(addresses)));
  if (!addresses.empty()) connectSocketTo(addresses.back(), service->name());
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

std::unique_ptr<AsyncSocket> NetController::takeConnecting(AsyncSocket* socket) {
  auto it = std::find_if(m_connecting.begin(), m_connecting.end(), [&](const auto& s) { return s.get() == socket; });
  if (it == m_connecting.end()) return nullptr;
  std::unique_ptr<AsyncSocket> taken = std::move(*it);
  m_connecting.erase(it);
  return taken;
}

void NetController::onSocketDidConnectToHost(AsyncSocket* connected, const QString& host, quint16 port) {
  std::unique_ptr<AsyncSocket> socket = takeConnecting(connected);
  if (!socket) return;
  std::unique_ptr<MTMessageBroker> broker = MTMessageBroker::initWithSocket(socket);
  if (!broker) {
    // Nothing may be stored for it; dropping the socket closes it.
    socket->setDelegate(nullptr);
    return;
  }
  broker->setDelegate(this);
  NSLog("socket didConnectToHost: %s, %d", qPrintable(host), int(port));
  QByteArray name = CSCopyMachineName().toUtf8();
  broker->sendMessage(std::make_shared<const MTMessage>(TagHello, name));
  // A newer connection from the same address replaces the older one, whose
  // destruction closes it without a disconnect report.
  remotes[connected->connectedHost()] = std::move(broker);
  NSLog("num remotes: %d", numRemotes());
  updateTable();
  int bufferSize = conf.count("Buffer Size") ? conf["Buffer Size"].toInt() : 0;
  sendData(name, TagBufferSize + bufferSize);
}

void NetController::onSocketDidDisconnect(AsyncSocket* socket) {
  // Only attempts that never connected are still ours to hear about.
  takeConnecting(socket);
}

void NetController::messageBrokerDidReceiveMessage(MTMessageBroker*, const std::shared_ptr<MTMessage>& message) {
  const std::optional<QByteArray>& payload = message->dataContent();
  const char* data = payload ? payload->constData() : "";
  int size = payload ? int(payload->size()) : 0;
  if (g_MainDialog) g_MainDialog->handleTag(message->tag(), data, size);
  if (message->tag() == TagHello) {
    NSLog("didReceiveMessage: %s", qPrintable(QString::fromUtf8(data, size)));
    sendSample(std::nullopt);
  }
}

void NetController::messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) {
  NSLog("MessageBroker disconnect");
  for (auto it = remotes.begin(); it != remotes.end();) {
    if (it->second.get() != broker) {
      ++it;
      continue;
    }
    // Released once the broker's callback has returned.
    auto released = std::make_shared<std::unique_ptr<MTMessageBroker>>(std::move(it->second));
    QTimer::singleShot(0, m_context.get(), [released] { released->reset(); });
    it = remotes.erase(it);
  }
  updateTable();
  NSLog("num remotes: %d", numRemotes());
}
