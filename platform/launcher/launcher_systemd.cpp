// Backend: the user's service manager (systemd --user) on the session bus
// starts platformd's user service, with the session's settings put into its
// environment first.
#include "PlatformLauncher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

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

class ServiceManagerLauncher final : public PlatformLauncher {
public:
    ServiceManagerLauncher(QDBusConnection bus, const LaunchPlan& plan) : bus_(std::move(bus)), plan_(plan) {}

    std::string description() const override { return "the user service " + plan_.unit; }

    bool start(std::string& error) override
    {
        // Settings the session lacks are taken out too, so that none left
        // from an earlier session (another display) reaches platformd.
        QStringList unset;
        QStringList assignments;
        for (const Setting& setting : plan_.settings) {
            if (setting.value)
                assignments << QString::fromStdString(setting.name + "=" + *setting.value);
            else
                unset << QString::fromStdString(setting.name);
        }
        QDBusMessage environment = Call(bus_, kManagerPath, kManagerInterface,
                                        QStringLiteral("UnsetAndSetEnvironment"), {unset, assignments});
        if (Failed(environment, error))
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
