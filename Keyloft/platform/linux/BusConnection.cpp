#include "platform/linux/BusConnection.h"

#include <atomic>

namespace keyloft {

namespace {
QString uniqueName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("keyloft-bus-%1").arg(++counter);
}
} // namespace

BusConnection::BusConnection(QDBusConnection::BusType type)
    : connection_(QDBusConnection::connectToBus(type, uniqueName()))
{
}

BusConnection::~BusConnection() { QDBusConnection::disconnectFromBus(connection_.name()); }

} // namespace keyloft
