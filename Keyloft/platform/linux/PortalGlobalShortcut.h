#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "Keyloft/platform/GlobalShortcut.h"
#include "Keyloft/platform/linux/BusConnection.h"

class QDBusMessage;

namespace keyloft {

// The combination registered through the desktop portal's GlobalShortcuts interface (KDE Plasma on
// Wayland, among others), where no program can grab keys itself. The desktop asks the user to
// confirm it, may let them pick another key, and reports the key it assigned. One portal session
// holds the one shortcut: the interface cannot unbind, so a change closes the session and binds
// in a new one, and turning it off or quitting closes it. Calls never wait (but the close at quit);
// a desktop without the interface makes the status unavailable.
class PortalGlobalShortcut final : public GlobalShortcut {
    Q_OBJECT
public:
    // `description` is what the desktop shows the user for the shortcut.
    explicit PortalGlobalShortcut(const QString& description, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    void setShortcut(const QString& sequence) override;
    Status status() const override { return status_; }
    QString assignedTrigger() const override { return assigned_; }

    // QKeySequence's portable text in the freedesktop shortcuts format ("Ctrl+Alt+K" is
    // "CTRL+ALT+k"); empty when it is not one combination of a key that format names.
    static QString triggerOf(const QString& sequence);

    // The shortcut's id within its session.
    static constexpr const char* shortcutId = "show-panel";

private slots:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);

private:
    using Answer = std::function<void(uint response, const QVariantMap& results)>;
    struct Request {
        Answer answer;
        // A request that makes a session is answered even when no longer wanted, so that the
        // session it made is closed again.
        bool makesSession = false;
    };

    void learnWhetherOffered();
    void createSession();
    void bindShortcut();
    // Calls a GlobalShortcuts method whose answer comes as a Request's Response signal.
    void request(const QString& method, QVariantList arguments, QVariantMap options, Request request);
    void forgetRequest(const QString& path);
    void dropWork(bool waitForClose);
    void closeSession(bool wait);
    void closeSessionAt(const QString& path, bool wait);
    QString differingTrigger(const QString& description) const;
    QString nextToken();
    void setStatus(Status status);

    BusConnection bus_;
    QString description_;
    enum class Offered { unknown, yes, no } offered_ = Offered::unknown;
    QString sequence_;
    QString trigger_;
    // Bumped by every change: answers to older requests are stale.
    quint64 generation_ = 0;
    quint64 tokens_ = 0;
    QString session_;
    QHash<QString, Request> requests_;
    QString assigned_;
    Status status_ = Status::off;
};

} // namespace keyloft
