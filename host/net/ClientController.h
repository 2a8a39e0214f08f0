// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MTMessageBroker.h"

#include "Foundation/AsyncSocket.h"
#include "Foundation/NSNetServices.h"

#include <memory>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QLabel;
class QWidget;

// The sample client: a small window that lists the services of type
// "_quorrelstead._tcp.", connects to the one selected and sends the text of
// its text box as a tag-100 message. It implements none of the broker's
// operations, so what arrives is skipped and a lost connection goes unheard.
class ClientController final : public NSNetServiceBrowserDelegate,
                               public NSNetServiceDelegate,
                               public AsyncSocketDelegate,
                               public MTMessageBrokerDelegate {
 public:
  static constexpr const char* kServiceType = "_quorrelstead._tcp.";
  static constexpr double kResolveTimeout = 30.0;

  // Builds the window (hidden) and the browser; no search starts yet.
  ClientController();
  ~ClientController() override;

  QWidget* window() const { return m_window.get(); }
  QListWidget* servicesController() const { return m_servicesList; }
  QPlainTextEdit* textView() const { return m_textView; }
  bool isConnected() const { return m_isConnected; }
  MTMessageBroker* messageBroker() const { return m_messageBroker.get(); }

  // User actions.
  void search();
  void connect();
  void send();

  void netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                       bool moreComing) override;
  void netServiceBrowserDidRemoveService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                         bool moreComing) override;
  void netServiceDidResolveAddress(NSNetService* service) override;
  void netServiceDidNotResolve(NSNetService* service, const NSNetServiceError& error) override;
  bool onSocketWillConnect(AsyncSocket* socket) override;
  void onSocketDidConnectToHost(AsyncSocket* socket, const QString& host, quint16 port) override;
  void onSocketDidDisconnect(AsyncSocket* socket) override;

 private:
  void setIsConnected(bool isConnected);
  std::shared_ptr<NSNetService> serviceFor(NSNetService* service) const;

  bool m_isConnected = false;
  std::unique_ptr<NSNetServiceBrowser> m_browser;
  std::shared_ptr<NSNetService> m_connectedService;
  std::vector<std::shared_ptr<NSNetService>> m_services;  // row i of the list is m_services[i]
  AsyncSocket* m_socket = nullptr;                         // the last one made
  std::vector<std::unique_ptr<AsyncSocket>> m_sockets;     // made and not yet with a broker
  std::unique_ptr<MTMessageBroker> m_messageBroker;

  std::unique_ptr<QWidget> m_window;
  QListWidget* m_servicesList = nullptr;
  QPlainTextEdit* m_textView = nullptr;
  QLabel* m_status = nullptr;
};
