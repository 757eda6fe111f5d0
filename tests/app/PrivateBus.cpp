#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace apptest {

namespace {

int connectionCounter = 0;

class SharedBusEnvironment : public ::testing::Environment {
public:
    PrivateBus& bus()
    {
        if (!bus_) {
            bus_ = std::make_unique<PrivateBus>();
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        }
        return *bus_;
    }
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<PrivateBus> bus_;
};

// Registered before main so that gtest ends it with the test run, while Qt still runs.
SharedBusEnvironment* const sharedBusEnvironment =
    static_cast<SharedBusEnvironment*>(::testing::AddGlobalTestEnvironment(new SharedBusEnvironment));

} // namespace

PrivateBus& sharedSessionBus()
{
    return sharedBusEnvironment->bus();
}

QString PrivateBus::serviceFile(const QString& name)
{
    return QStringLiteral(KEYLOFT_APP_TEST_SERVICES "/") + name;
}

PrivateBus::PrivateBus()
{
    daemon_ = std::make_unique<ServiceProcess>(
        QStringLiteral("dbus-daemon"),
        QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + serviceFile(QStringLiteral("bus.conf"))},
        QProcessEnvironment::systemEnvironment());
    QProcess& process = daemon_->process();
    const QDeadlineTimer deadline(10000);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    address_ = QString::fromUtf8(process.readLine()).trimmed();
    if (address_.isEmpty()) {
        ADD_FAILURE() << "dbus-daemon gave no address: " << process.readAllStandardError().toStdString();
        return;
    }
    connectionName_ = QStringLiteral("apptest-bus-%1").arg(++connectionCounter);
}

PrivateBus::~PrivateBus()
{
    while (!services_.empty())
        services_.pop_back();
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    daemon_.reset();
}

QDBusConnection PrivateBus::connection() const
{
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QProcessEnvironment PrivateBus::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    return environment;
}

ServiceProcess& PrivateBus::start(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = this->environment();
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    services_.push_back(std::make_unique<ServiceProcess>(program, arguments, environment));
    return *services_.back();
}

ServiceProcess& PrivateBus::startMock(const QStringList& arguments)
{
    // The system interpreter: python3-dbusmock is a Debian package.
    return start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
}

bool PrivateBus::waitForName(const QString& name, int timeoutMs) const
{
    QDBusConnection bus = connection();
    return QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(name).value(); }, timeoutMs);
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->wasSet)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void ScopedEnvironment::save(const char* name)
{
    saved_.push_back({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
}

void ScopedEnvironment::set(const char* name, const QByteArray& value)
{
    save(name);
    qputenv(name, value);
}

void ScopedEnvironment::unset(const char* name)
{
    save(name);
    qunsetenv(name);
}

} // namespace apptest
