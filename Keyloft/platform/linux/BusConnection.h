#pragma once

#include <QDBusConnection>

namespace keyloft {

// A connection of the adapter's own to the session or system bus, taken from the
// environment when it is made and closed with the object.
class BusConnection {
public:
    explicit BusConnection(QDBusConnection::BusType type);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection& get() { return connection_; }

private:
    QDBusConnection connection_;
};

} // namespace keyloft
