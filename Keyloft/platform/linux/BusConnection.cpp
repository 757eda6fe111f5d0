#include "Keyloft/platform/linux/BusConnection.h"

#include <atomic>

namespace keyloft {

namespace {

QString uniqueName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("keyloft-bus-%1").arg(++counter);
}

QDBusConnection connectTo(QDBusConnection::BusType type)
{
    // libdbus keeps the bus addresses it read first for the life of the process; reading
    // the variable here lets each connection follow the environment of its own moment.
    const QString address = qEnvironmentVariable(type == QDBusConnection::SessionBus ? "DBUS_SESSION_BUS_ADDRESS"
                                                                                     : "DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QDBusConnection::connectToBus(type, uniqueName())
                             : QDBusConnection::connectToBus(address, uniqueName());
}

} // namespace

BusConnection::BusConnection(QDBusConnection::BusType type) : connection_(connectTo(type)) {}

BusConnection::~BusConnection()
{
    QDBusConnection::disconnectFromBus(connection_.name());
}

} // namespace keyloft
