// SPDX-License-Identifier: GPL-3.0-or-later
// Viewers in place of the connection manager: a set number of them, and a
// record of what was sent and which addresses were connected to.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

#include "RemoteViewers.h"

struct RecordingViewers : RemoteViewers {
    struct Message {
        int tag;
        QByteArray bytes;
    };

    int remotes = 0;
    std::vector<Message> sent;
    QStringList connects;

    int numRemotes() override { return remotes; }
    void sendString(const QString& text, int tag) override { sent.push_back({tag, text.toUtf8()}); }
    void sendData(const QByteArray& bytes, int tag) override { sent.push_back({tag, bytes}); }
    bool connectToIP(const QString& address) override
    {
        connects.append(address);
        return true;
    }
};
