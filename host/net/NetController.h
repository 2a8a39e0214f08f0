// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FramePairGate.h"
#include "MTMessageBroker.h"

#include "Foundation/AsyncSocket.h"
#include "Foundation/NSNetServices.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QTableView;
class RemotesTableModel;
class ViewerApprovals;

// The host's one connection manager: finds viewers by service discovery,
// connects to the ones the user allowed (and to typed addresses), greets
// them, lists them, hands their messages to the application controller and
// sends the host's messages to all of them. Everything runs on the main thread.
class NetController final : public NSNetServiceBrowserDelegate,
                            public NSNetServiceDelegate,
                            public AsyncSocketDelegate,
                            public MTMessageBrokerReceiving,
                            public MTMessageBrokerSending,
                            public MTMessageBrokerDisconnecting {
 public:
  static constexpr const char* kServiceType = "_cn_Zerim_Display._tcp.";
  static constexpr double kResolveTimeout = 5.0;
  static constexpr quint16 kViewerPort = 56182;

  // Registers the new instance as g_NetController.
  NetController();
  ~NetController() override;

  // The main window's table of viewers; set before awakeFromNib / start.
  void setServicesTable(QTableView* table) { servicesTable = table; }
  // Called when the main window has loaded; start() does the same.
  void awakeFromNib();
  void start();

  // Typing an address is allowing it: it is connected without asking.
  bool connectToIP(const QString& address);
  // Connects to an allowed service; one not allowed waits for the user.
  void connectToService(NSNetService* service);

  // The discovered viewers waiting for the user and the names allowed.
  ViewerApprovals* approvals() const { return m_approvals.get(); }
  // The user allows a viewer by its service name: remembered, and connected
  // now if it is on the network.
  void allowViewer(const QString& name);
  // The user withdraws it: forgotten, its connections closed, and while it
  // is still on the network it waits again.
  void revokeViewer(const QString& name);

  void sendData(const std::optional<QByteArray>& data, int32_t tag);
  void sendString(const QString& text, int32_t tag);
  void sendSample(const std::optional<QByteArray>& data);
  void sendStream(const std::optional<QByteArray>& data);
  int32_t numRemotes() const { return int32_t(remotes.size()); }
  void updateTable();

  // The most a viewer may have unsent before it misses frame pairs, and the
  // most of other messages it may have unsent before it is disconnected.
  uint64_t viewerBacklogBound() const { return m_backlogBound.bytes(); }
  // A viewer that joined has had no frame pair yet and waits for a key
  // frame, which it could take now.
  bool viewerWaitsToJoin() const;
  // Frame pairs the viewer at that address has missed by falling behind.
  uint64_t skippedFramePairs(const QString& host) const;

  // Table data source: one row per connected viewer: column "0" its socket's
  // user data, column "1" the frame pairs it missed.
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
  void messageBrokerDidSendMessage(MTMessageBroker* broker, const std::shared_ptr<const MTMessage>& message) override;
  void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) override;

  std::map<QString, QVariant> conf;  // only "Buffer Size" is read; nothing fills it

 private:
  // A connection attempt; `service` names the allowed service it is for,
  // empty for a typed address.
  struct Attempt {
    std::unique_ptr<AsyncSocket> socket;
    QString service;
  };
  // What is kept beside each connected viewer's broker.
  struct Viewer {
    QString service;  // the allowed service, empty when typed
    FramePairGate gate;
    // Framed bytes of messages other than frame pairs still unsent: a viewer
    // that lets them pile up is not reading.
    uint64_t unsentOtherBytes = 0;
  };
  void connectSocketTo(const SocketAddress& address, const QString& service);
  std::optional<Attempt> takeConnecting(AsyncSocket* socket);
  bool isConnected(const MTMessageBroker* broker) const;
  void sendFrameHeader(const std::shared_ptr<const MTMessage>& message);
  void sendFrameData(const std::shared_ptr<const MTMessage>& message);
  // Queues a message other than a frame pair; false, after one log line,
  // when the viewer is over its bound and must go.
  bool sendOther(const QString& host, MTMessageBroker& broker, const std::shared_ptr<const MTMessage>& message);
  // Closes the viewers that sendOther refused.
  void releaseNotReading(const std::vector<QString>& hosts);
  // Closes and forgets the viewers `which` picks (by address and broker); returns how many.
  size_t releaseRemotes(const std::function<bool(const QString&, const MTMessageBroker*)>& which);

  std::unique_ptr<NSNetServiceBrowser> browser;
  std::vector<std::shared_ptr<NSNetService>> services;
  QTableView* servicesTable = nullptr;
  std::map<QString, std::unique_ptr<MTMessageBroker>> remotes;

  std::vector<Attempt> m_connecting;
  std::map<QString, Viewer> m_viewers;  // same keys as remotes
  FrameBacklogBound m_backlogBound;
  std::unique_ptr<RemotesTableModel> m_tableModel;
  std::unique_ptr<ViewerApprovals> m_approvals;
  std::unique_ptr<QObject> m_context;  // deferred releases are cancelled with it
};

extern NetController* g_NetController;
// The registered instance; creates one (not started) if there is none yet.
NetController* GetNetController();
