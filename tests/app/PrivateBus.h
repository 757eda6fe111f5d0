#pragma once

#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "ServiceProcess.h"

namespace apptest {

// A D-Bus daemon of its own for one test, with no activatable services: only what the
// test starts on it answers. Services started through it end before the daemon does.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // The test's own connection to the bus.
    QDBusConnection connection() const;
    // The environment for programs that use this bus as their session and system bus.
    QProcessEnvironment environment() const;

    // Starts a program with this bus in its environment (plus `extra`).
    ServiceProcess& start(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {});
    // Starts python3-dbusmock with the given arguments (a template or a bus name, path and interface).
    ServiceProcess& startMock(const QStringList& arguments);
    // Waits until `name` has an owner on the bus.
    bool waitForName(const QString& name, int timeoutMs = 10000) const;

    // The dbusmock template shipped with the tests, by file name.
    static QString serviceFile(const QString& name);

private:
    std::unique_ptr<ServiceProcess> daemon_;
    std::vector<std::unique_ptr<ServiceProcess>> services_;
    QString address_;
    QString connectionName_;
};

// The session bus of the whole test run, for clients that bind to the first session bus they
// meet for good (libsecret through GLib's shared connection). Started on first use with the
// process pointed at it; ended after the last test.
PrivateBus& sharedSessionBus();

// Sets environment variables for the test process and restores them afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    struct Saved {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    void save(const char* name);
    std::vector<Saved> saved_;
};

} // namespace apptest
