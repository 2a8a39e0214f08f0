// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeServiceManager.h"

#include <fstream>

namespace {

const QString kConnectionName = QStringLiteral("fake-service-manager");
const QString kUnitPath = QStringLiteral("/org/freedesktop/systemd1/unit/skervalin_2dplatformd_2eservice");

} // namespace

QStringList FakeManager::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

QDBusObjectPath FakeManager::LoadUnit(const QString& name)
{
    std::lock_guard lock(mutex_);
    calls_ << "LoadUnit " + name;
    return QDBusObjectPath(kUnitPath);
}

void FakeManager::SetEnvironment(const QStringList& assignments)
{
    std::lock_guard lock(mutex_);
    calls_ << "SetEnvironment " + assignments.join(',');
}

void FakeManager::UnsetEnvironment(const QStringList& names)
{
    std::lock_guard lock(mutex_);
    calls_ << "UnsetEnvironment " + names.join(',');
}

void FakeManager::UnsetAndSetEnvironment(const QStringList& names, const QStringList& assignments)
{
    std::lock_guard lock(mutex_);
    calls_ << "UnsetAndSetEnvironment " + names.join(',') + " / " + assignments.join(',');
}

QDBusObjectPath FakeManager::StartUnit(const QString& name, const QString& mode)
{
    std::lock_guard lock(mutex_);
    calls_ << "StartUnit " + name + " " + mode;
    if (!behaviour_.refusal.isEmpty()) {
        sendErrorReply(QStringLiteral("org.freedesktop.systemd1.UnitMasked"), behaviour_.refusal);
        return {};
    }
    // A service sees the file's settings over the manager's environment
    // (here the test's), not its caller's: NAME="VALUE" lines, a backslash
    // escaping the next character.
    std::map<std::string, std::string> environment;
    std::ifstream file(behaviour_.environmentFile);
    for (std::string line; std::getline(file, line);) {
        const size_t equals = line.find("=\"");
        if (line.starts_with('#') || equals == std::string::npos)
            continue;
        std::string value;
        for (size_t i = equals + 2; i + 1 < line.size(); ++i)
            value += line[i] == '\\' ? line[++i] : line[i];
        environment[line.substr(0, equals)] = value;
    }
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
