// SPDX-License-Identifier: GPL-3.0-or-later
// What the controller asks of the connection manager: how many viewers there
// are, whether one waits to join, send to all of them, connect to a typed
// address. The program forwards to GetNetController(); a test records instead.
#pragma once

#include <QByteArray>
#include <QString>

class RemoteViewers {
public:
    virtual ~RemoteViewers() = default;
    virtual int numRemotes() = 0;
    virtual void sendString(const QString& text, int tag) = 0;
    virtual void sendData(const QByteArray& bytes, int tag) = 0;
    virtual bool connectToIP(const QString& address) = 0;
    // A viewer that joined waits for the key frame it starts at.
    virtual bool viewerWaitsToJoin() { return false; }
};

// The connection manager behind GetNetController().
RemoteViewers& NetControllerViewers();
