// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for systemd's user service manager on a session bus of the
// test's own: it answers the calls the launcher makes, records them, and
// "starts" the service by running platformd with its own environment and
// the unit's environment file over it. It serves from a thread of its own,
// since the launcher blocks on its calls.
#pragma once

#include "ChildProgram.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class FakeUnit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString LoadState READ loadState)

public:
    explicit FakeUnit(QString state) : state_(std::move(state)) {}
    QString loadState() const { return state_; }

private:
    QString state_;
};

class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    struct Behaviour {
        bool hasUnit = true;        // the unit file is there ("loaded", else "not-found")
        QString refusal;            // StartUnit answers this error when not empty
        std::string platformd;      // the program the service runs
        std::string outputPrefix;   // where its output goes
        std::string environmentFile;  // the unit's EnvironmentFile=
    };
    explicit FakeManager(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

    // What the launcher asked, in order: "LoadUnit NAME", "SetEnvironment ...", "StartUnit NAME MODE".
    QStringList calls() const;
    // The service's platformd, once started; stopped when the manager goes.
    std::unique_ptr<ChildProgram> service;

public slots:
    QDBusObjectPath LoadUnit(const QString& name);
    // What the manager's environment must not get from the host: recorded, so a test sees any.
    void SetEnvironment(const QStringList& assignments);
    void UnsetEnvironment(const QStringList& names);
    void UnsetAndSetEnvironment(const QStringList& names, const QStringList& assignments);
    QDBusObjectPath StartUnit(const QString& name, const QString& mode);

private:
    Behaviour behaviour_;
    mutable std::mutex mutex_;
    QStringList calls_;
};

class FakeServiceManager {
public:
    // Takes the manager's bus name on the bus at `address`.
    FakeServiceManager(const QString& address, FakeManager::Behaviour behaviour);
    ~FakeServiceManager();
    bool registered() const { return registered_; }
    FakeManager& manager() { return *manager_; }

private:
    QThread thread_;
    QDBusConnection connection_;
    std::unique_ptr<FakeManager> manager_;
    std::unique_ptr<FakeUnit> unit_;
    bool registered_ = false;
};
