// SPDX-License-Identifier: GPL-3.0-or-later
// A host stand-in for the viewer's connection tests: connects to the viewer
// over loopback and talks to it through a real message broker, so what
// crosses the wire are length-prefixed keyed archives of MTMessage.
#pragma once

#include "MTMessageBroker.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

class HostPeer : public AsyncSocketDelegate, public MTMessageBrokerReceiving, public MTMessageBrokerDisconnecting {
public:
    // Connects and waits until the broker has taken over the socket.
    bool connect(quint16 port)
    {
        m_socket = std::make_unique<AsyncSocket>(this);
        if (!m_socket->connectToHost(QStringLiteral("127.0.0.1"), port))
            return false;
        if (!WaitUntil([this] { return m_connected; }))
            return false;
        broker = MTMessageBroker::initWithSocket(m_socket);
        if (!broker)
            return false;
        broker->setDelegate(this);
        return true;
    }

    void send(int32_t tag, std::optional<QByteArray> payload = std::nullopt)
    {
        broker->sendMessage(std::make_shared<MTMessage>(tag, std::move(payload)));
    }

    bool waitForMessages(size_t count, int milliseconds = 5000)
    {
        return WaitUntil([&] { return received.size() >= count; }, milliseconds);
    }

    // Received tag and payload as text, "(absent)" for no payload.
    std::string describe(size_t i) const
    {
        if (i >= received.size())
            return "(nothing)";
        const auto& payload = received[i]->dataContent();
        return std::to_string(received[i]->tag()) + " " + (payload ? payload->toStdString() : "(absent)");
    }

    void onSocketDidConnectToHost(AsyncSocket*, const QString&, quint16) override { m_connected = true; }
    void messageBrokerDidReceiveMessage(MTMessageBroker*, const std::shared_ptr<MTMessage>& message) override
    {
        received.push_back(message);
    }
    void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker*) override { ++losses; }

    std::unique_ptr<MTMessageBroker> broker;
    std::vector<std::shared_ptr<MTMessage>> received;
    int losses = 0;

private:
    std::unique_ptr<AsyncSocket> m_socket;
    bool m_connected = false;
};
