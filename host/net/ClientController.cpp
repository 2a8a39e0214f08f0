// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientController.h"

#include "MTMessageTags.h"

#include "Foundation/NSLog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

ClientController::ClientController() : m_window(std::make_unique<QWidget>()) {
  m_window->setWindowTitle(QStringLiteral("Sample Client"));
  auto* layout = new QVBoxLayout(m_window.get());
  m_servicesList = new QListWidget;
  m_servicesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_textView = new QPlainTextEdit;
  m_status = new QLabel;
  auto* buttons = new QHBoxLayout;
  auto* searchButton = new QPushButton(QStringLiteral("Search"));
  auto* connectButton = new QPushButton(QStringLiteral("Connect"));
  auto* sendButton = new QPushButton(QStringLiteral("Send"));
  buttons->addWidget(searchButton);
  buttons->addWidget(connectButton);
  buttons->addStretch();
  buttons->addWidget(m_status);
  layout->addLayout(buttons);
  layout->addWidget(m_servicesList);
  layout->addWidget(m_textView);
  layout->addWidget(sendButton);
  QObject::connect(searchButton, &QPushButton::clicked, [this] { search(); });
  QObject::connect(connectButton, &QPushButton::clicked, [this] { connect(); });
  QObject::connect(sendButton, &QPushButton::clicked, [this] { send(); });

  m_browser = NSNetServiceBrowser::Create();
  m_browser->setDelegate(this);
  setIsConnected(false);
}

ClientController::~ClientController() {
  if (m_connectedService) m_connectedService->setDelegate(nullptr);
  m_connectedService.reset();
  m_browser.reset();
  m_socket = nullptr;
  m_sockets.clear();
  if (m_messageBroker) m_messageBroker->setDelegate(nullptr);
  m_messageBroker.reset();
  for (auto& service : m_services) service->setDelegate(nullptr);
  m_services.clear();
}

void ClientController::setIsConnected(bool isConnected) {
  m_isConnected = isConnected;
  m_status->setText(isConnected ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
}

void ClientController::search() { m_browser->searchForServicesOfType(kServiceType, ""); }

void ClientController::netServiceBrowserDidFindService(NSNetServiceBrowser*,
                                                       const std::shared_ptr<NSNetService>& service, bool) {
  m_services.push_back(service);
  m_servicesList->addItem(service->name());
}

void ClientController::netServiceBrowserDidRemoveService(NSNetServiceBrowser*,
                                                         const std::shared_ptr<NSNetService>& service, bool) {
  auto it = std::find(m_services.begin(), m_services.end(), service);
  if (it != m_services.end()) {
    delete m_servicesList->takeItem(int(it - m_services.begin()));
    m_services.erase(it);
  }
  // The connection itself is left alone.
  if (service == m_connectedService) setIsConnected(false);
}

void ClientController::connect() {
  int last = -1;
  for (const QModelIndex& index : m_servicesList->selectionModel()->selectedRows()) last = std::max(last, index.row());
  if (last < 0 || last >= int(m_services.size())) return;
  NSNetService* service = m_services[last].get();
  service->setDelegate(this);
  service->resolveWithTimeout(kResolveTimeout);
}

std::shared_ptr<NSNetService> ClientController::serviceFor(NSNetService* service) const {
  for (const auto& s : m_services)
    if (s.get() == service) return s;
  return nullptr;
}

void ClientController::netServiceDidResolveAddress(NSNetService* service) {
  std::shared_ptr<NSNetService> resolved = serviceFor(service);
  std::vector<SocketAddress> addresses = service->addresses();
  if (!resolved || addresses.empty()) return;
  m_connectedService = resolved;
  auto socket = std::make_unique<AsyncSocket>(this);
  m_socket = socket.get();
  // Refused (a broker exists) or impossible: the socket goes at once.
  if (socket->connectToAddress(addresses.back())) m_sockets.push_back(std::move(socket));
  else m_socket = nullptr;
}

void ClientController::netServiceDidNotResolve(NSNetService*, const NSNetServiceError& error) {
  NSLog("Could not resolve: %s", qPrintable(error.description()));
}

bool ClientController::onSocketWillConnect(AsyncSocket*) {
  // The socket is held in m_sockets for the attempt.
  return !m_messageBroker;
}

void ClientController::onSocketDidConnectToHost(AsyncSocket* connected, const QString&, quint16) {
  auto it = std::find_if(m_sockets.begin(), m_sockets.end(), [&](const auto& s) { return s.get() == connected; });
  if (it == m_sockets.end()) return;
  std::unique_ptr<AsyncSocket> socket = std::move(*it);
  m_sockets.erase(it);
  std::unique_ptr<MTMessageBroker> broker = MTMessageBroker::initWithSocket(socket);
  if (!broker) return;  // dropping the socket closes it
  broker->setDelegate(this);
  m_messageBroker = std::move(broker);
  setIsConnected(true);
}

void ClientController::send() {
  if (!m_messageBroker) return;
  m_messageBroker->sendMessage(std::make_shared<const MTMessage>(TagHello, m_textView->toPlainText().toUtf8()));
}

void ClientController::onSocketDidDisconnect(AsyncSocket* socket) {
  NSLog("Socket disconnected");
  if (socket == m_socket) m_socket = nullptr;
  m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(), [&](const auto& s) { return s.get() == socket; }),
                  m_sockets.end());
}
