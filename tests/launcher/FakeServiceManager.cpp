#include "FakeServiceManager.h"

namespace {

const QString kConnectionName = QStringLiteral("fake-service-manager");
const QString kUnitPath = QStringLiteral("/org/freedesktop/systemd1/unit/skervalin_2dplatformd_2eservice");

} // namespace

QStringList FakeManager::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::map<std::string, std::string> FakeManager::environment() const
{
    std::lock_guard lock(mutex_);
    return environment_;
}

QDBusObjectPath FakeManager::LoadUnit(const QString& name)
{
    std::lock_guard lock(mutex_);
    calls_ << "LoadUnit " + name;
    return QDBusObjectPath(kUnitPath);
}

void FakeManager::UnsetAndSetEnvironment(const QStringList& names, const QStringList& assignments)
{
    std::lock_guard lock(mutex_);
    calls_ << "UnsetAndSetEnvironment " + names.join(',') + " / " + assignments.join(',');
    for (const QString& name : names)
        environment_.erase(name.toStdString());
    for (const QString& assignment : assignments) {
        const qsizetype equals = assignment.indexOf('=');
        environment_[assignment.left(equals).toStdString()] = assignment.mid(equals + 1).toStdString();
    }
}

QDBusObjectPath FakeManager::StartUnit(const QString& name, const QString& mode)
{
    std::lock_guard lock(mutex_);
    calls_ << "StartUnit " + name + " " + mode;
    if (!behaviour_.refusal.isEmpty()) {
        sendErrorReply(QStringLiteral("org.freedesktop.systemd1.UnitMasked"), behaviour_.refusal);
        return {};
    }
    // A service sees the manager's environment, not its caller's.
    std::map<std::string, std::string> environment = environment_;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "SKERVALIN_PLATFORM_SOCKET", "SKERVALIN_SCENE"})
        environment.emplace(name, "");
    service = std::make_unique<ChildProgram>(behaviour_.platformd, std::vector<std::string>{}, environment,
                                             behaviour_.outputPrefix);
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
}

FakeServiceManager::FakeServiceManager(const QString& address, FakeManager::Behaviour behaviour)
    : connection_(QDBusConnection::connectToBus(address, kConnectionName)),
      manager_(std::make_unique<FakeManager>(behaviour)),
      unit_(std::make_unique<FakeUnit>(behaviour.hasUnit ? "loaded" : "not-found"))
{
    thread_.start();
    manager_->moveToThread(&thread_);
    unit_->moveToThread(&thread_);
    registered_ = connection_.isConnected()
        && connection_.registerObject(QStringLiteral("/org/freedesktop/systemd1"), manager_.get(),
                                      QDBusConnection::ExportAllSlots)
        && connection_.registerObject(kUnitPath, unit_.get(), QDBusConnection::ExportAllProperties)
        && connection_.registerService(QStringLiteral("org.freedesktop.systemd1"));
}

FakeServiceManager::~FakeServiceManager()
{
    // platformd first: the thread that started it takes it along when it ends.
    manager_->service.reset();
    connection_.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
    connection_.unregisterObject(kUnitPath);
    QDBusConnection::disconnectFromBus(kConnectionName);
    thread_.quit();
    thread_.wait();
}
