#pragma once

#include <QHash>
#include <QObject>

#include "Keyloft/platform/Notifier.h"
#include "Keyloft/platform/linux/BusConnection.h"

namespace keyloft {

// org.freedesktop.Notifications on the session bus. Calls never wait: a missing or
// failing notification service only means the notification is not shown.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    // `appName` is the sender shown by the notification server.
    explicit FreedesktopNotifier(const QString& appName, QObject* parent = nullptr);

    void notify(const QString& identifier, const QString& title, const QString& body) override;

private:
    BusConnection session_;
    QString appName_;
    // The server's id for each identifier, so a repeated identifier replaces its notification.
    QHash<QString, quint32> shown_;
};

} // namespace keyloft
