#pragma once

#include "MTMessageBroker.h"

#include "Foundation/AsyncSocket.h"
#include "Foundation/NSNetServices.h"

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QTableView;
class RemotesTableModel;

// The host's one connection manager: finds viewers by service discovery,
// connects to them, greets them, lists them, hands their messages to the
// application controller and sends the host's messages to all of them.
// Everything runs on the main thread.
class NetController final : public NSNetServiceBrowserDelegate,
                            public NSNetServiceDelegate,
                            public AsyncSocketDelegate,
                            public MTMessageBrokerReceiving,
                            public MTMessageBrokerDisconnecting {
 public:
  static constexpr const char* kServiceType = "_cn_Zerim_Display._tcp.";
  static constexpr double kResolveTimeout = 5.0;
  static constexpr quint16 kViewerPort = 56182;
  static constexpr int32_t TagHello = 100;
  static constexpr int32_t TagSample = 101;
  static constexpr int32_t TagStream = 102;
  static constexpr int32_t TagBufferSize = 1000;

  // Registers the new instance as g_NetController.
  NetController();
  ~NetController() override;

  // The main window's table of viewers; set before awakeFromNib / start.
  void setServicesTable(QTableView* table) { servicesTable = table; }
  // Called when the main window has loaded; start() does the same.
  void awakeFromNib();
  void start();

  bool connectToIP(const QString& address);
  void connectToService(NSNetService* service);

  void sendData(const std::optional<QByteArray>& data, int32_t tag);
  void sendString(const QString& text, int32_t tag);
  void sendSample(const std::optional<QByteArray>& data);
  void sendStream(const std::optional<QByteArray>& data);
  int32_t numRemotes() const { return int32_t(remotes.size()); }
  void updateTable();

  // Table data source: one row per connected viewer, its socket's user data.
  int numberOfRowsInTableView() const { return int(remotes.size()); }
  QVariant tableViewObjectValueForTableColumnRow(const QString& columnIdentifier, int row) const;
  void tableViewSelectionDidChange() {}
  // The data source as a Qt model, for the main window's table view.
  RemotesTableModel* tableModel() const { return m_tableModel.get(); }

  // Connected viewers by the peer's numeric address; each broker owns its socket.
  const std::map<QString, std::unique_ptr<MTMessageBroker>>& connectedRemotes() const { return remotes; }
  // Connection attempts under way (their sockets are held here until then).
  size_t pendingConnections() const { return m_connecting.size(); }

  // Browser and service callbacks.
  void netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                       bool moreComing) override;
  void netServiceBrowserDidRemoveService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                         bool moreComing) override;
  void netServiceDidResolveAddress(NSNetService* service) override;
  void netServiceDidNotResolve(NSNetService* service, const NSNetServiceError& error) override;
  void netServiceDidUpdateTXTRecordData(NSNetService* service, const QByteArray& txt) override;

  // Socket and broker callbacks.
  void onSocketDidConnectToHost(AsyncSocket* socket, const QString& host, quint16 port) override;
  void onSocketDidDisconnect(AsyncSocket* socket) override;
  void messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& message) override;
  void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) override;

  std::map<QString, QVariant> conf;  // only "Buffer Size" is read; nothing fills it

 private:
  void connectSocketTo(const SocketAddress& address, const QString& userData);
  std::unique_ptr<AsyncSocket> takeConnecting(AsyncSocket* socket);

  std::unique_ptr<NSNetServiceBrowser> browser;
  std::vector<std::shared_ptr<NSNetService>> services;
  QTableView* servicesTable = nullptr;
  std::map<QString, std::unique_ptr<MTMessageBroker>> remotes;

  std::vector<std::unique_ptr<AsyncSocket>> m_connecting;
  std::unique_ptr<RemotesTableModel> m_tableModel;
  std::unique_ptr<QObject> m_context;  // deferred releases are cancelled with it
};

extern NetController* g_NetController;
// The registered instance; creates one (not started) if there is none yet.
NetController* GetNetController();
