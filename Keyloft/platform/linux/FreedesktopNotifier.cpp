/*
 * Sends desktop notifications over the session bus without waiting, and remembers the id the
 * server gives each one so that a later notification with the same identifier replaces it.
 */
#include "Keyloft/platform/linux/FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace keyloft {

FreedesktopNotifier::FreedesktopNotifier(const QString& appName, QObject* parent)
    : QObject(parent), session_(QDBusConnection::SessionBus), appName_(appName)
{
}

void FreedesktopNotifier::notify(const QString& identifier, const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The urgency hint has to travel as a D-Bus byte, hence the uchar rather than a plain int.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // Default expiry (-1) and no sound hint: the server plays its default sound.
    call << appName_ << shown_.value(identifier, 0) << QString() << title << body << QStringList() << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(session_.get().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        finished->deleteLater();
        // A failed call keeps the earlier id. An identifier without one sends 0, which asks the
        // server for a new notification.
        if (!reply.isError()) shown_.insert(identifier, reply.value());
    });
}

} // namespace keyloft
