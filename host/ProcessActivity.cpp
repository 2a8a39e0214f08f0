// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessActivity.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QList>

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// Start-up waits no longer than this for the desktop to answer.
constexpr int kCallTimeoutMilliseconds = 2000;

} // namespace

QVariant beginActivity(const QString& reason)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return {};
    // Asking only a running service keeps the bus from trying to start one.
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(kScreenSaverService).value()) return {};

    QDBusMessage inhibit = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                          kScreenSaverService,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("skervalin-host") << reason;
    // The inhibition ends when our bus connection does, that is with the process.
    QDBusMessage reply = bus.call(inhibit, QDBus::Block, kCallTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first();
}
