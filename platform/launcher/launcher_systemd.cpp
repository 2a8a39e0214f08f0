// SPDX-License-Identifier: GPL-3.0-or-later
// Backend: the user's service manager (systemd --user) on the session bus
// starts platformd's user service, with the session's settings written first
// to the file the unit reads (EnvironmentFile=). The manager's environment
// is left alone: other user services rely on what the session put there.
#include "PlatformLauncher.h"

#include "PlatformSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace skervalin::launcher {

namespace {

const QString kManagerService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// Start-up waits no longer than this for the service manager to answer.
constexpr int kCallTimeoutMilliseconds = 3000;

QDBusMessage Call(QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kManagerService, path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
}

bool Failed(const QDBusMessage& reply, std::string& error)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return false;
    error = reply.errorMessage().toStdString();
    return true;
}

// The manager has the unit from a unit file (not just a name it would look for).
bool KnowsUnit(QDBusConnection& bus, const std::string& unit)
{
    QDBusMessage loaded = Call(bus, kManagerPath, kManagerInterface, QStringLiteral("LoadUnit"),
                               {QString::fromStdString(unit)});
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty())
        return false;
    const QString unitPath = loaded.arguments().first().value<QDBusObjectPath>().path();
    QDBusMessage state = Call(bus, unitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                              QStringLiteral("Get"),
                              {QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("LoadState")});
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
        return false;
    return state.arguments().first().value<QDBusVariant>().variant().toString() == QStringLiteral("loaded");
}

// systemd's environment-file syntax: inside double quotes a backslash
// escapes \ " $ and `, and nothing is expanded.
std::string Quoted(const std::string& value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Every setting is written, those the session lacks as empty (which
// platformd reads as unset), so that none from an earlier session (another
// display) reaches the service. Replaced whole, so a service (re)starting
// meanwhile reads one session or the other.
bool WriteServiceEnvironment(const std::string& path, const std::vector<Setting>& settings, std::string& error)
{
    const size_t slash = path.rfind('/');
    const std::string directory = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    protocol::UniqueFd folder = protocol::PreparePrivateDirectory(directory, &error);
    if (!folder)
        return false;
    std::string text = "# The desktop session Skervalin Host last started platformd's service for.\n";
    for (const Setting& setting : settings) {
        // A line break cannot be carried; such a value is no display name anyway.
        const bool carried = setting.value && setting.value->find('\n') == std::string::npos;
        text += setting.name + "=" + Quoted(carried ? *setting.value : "") + "\n";
    }
    const std::string staging = name + ".new";
    protocol::UniqueFd file(
        openat(folder.get(), staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written = file && write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = written && close(file.release()) == 0;
    if (!written || renameat(folder.get(), staging.c_str(), folder.get(), name.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlinkat(folder.get(), staging.c_str(), 0);
        return false;
    }
    return true;
}

class ServiceManagerLauncher final : public PlatformLauncher {
public:
    ServiceManagerLauncher(QDBusConnection bus, const LaunchPlan& plan) : bus_(std::move(bus)), plan_(plan) {}

    std::string description() const override { return "the user service " + plan_.unit; }

    bool start(std::string& error) override
    {
        if (!WriteServiceEnvironment(plan_.serviceEnvironment, plan_.settings, error))
            return false;
        QDBusMessage started = Call(bus_, kManagerPath, kManagerInterface, QStringLiteral("StartUnit"),
                                    {QString::fromStdString(plan_.unit), QStringLiteral("replace")});
        return !Failed(started, error);
    }

    // The manager restarts a failing service by itself: worth waiting for.
    bool starting() override { return true; }

private:
    QDBusConnection bus_;
    LaunchPlan plan_;
};

} // namespace

std::unique_ptr<PlatformLauncher> CreateServiceManagerLauncher(const LaunchPlan& plan)
{
    if (plan.serviceEnvironment.empty())
        return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    // Asking only a running manager keeps the bus from trying to start one.
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(kManagerService).value())
        return nullptr;
    if (!KnowsUnit(bus, plan.unit))
        return nullptr;
    return std::make_unique<ServiceManagerLauncher>(bus, plan);
}

} // namespace skervalin::launcher
