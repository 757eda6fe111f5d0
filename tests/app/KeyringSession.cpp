/*
 * Runs a real gnome-keyring-daemon on the shared session bus for as long as a KeyringSession
 * object lives. The constructor prepares a home directory and environment, starts the daemon,
 * feeds it a password and waits for its bus name; lock() then calls the service over the same bus.
 * The bus outlives the object, so the destructor waits until the name is free again, or the next
 * session could take the old daemon's name for its own.
 */
#include "KeyringSession.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace apptest {

namespace {
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
}

KeyringSession::KeyringSession()
{
    PrivateBus& bus = sharedSessionBus();
    const auto home = QString::fromStdString(home_.path().string());
    const QString runtime = home + QStringLiteral("/run");
    QDir().mkpath(runtime);
    // The XDG base directory rules require the runtime directory to be accessible to its owner
    // alone, with mode 0700.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = bus.environment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DISPLAY"));
    daemon_ = std::make_unique<ServiceProcess>(
        QStringLiteral("gnome-keyring-daemon"),
        QStringList{QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
        environment);
    // With --unlock the daemon reads the password from stdin up to end of file, so the channel
    // must be closed after writing.
    daemon_->process().write("keyring password");
    daemon_->process().closeWriteChannel();
    if (!bus.waitForName(secretsName))
        ADD_FAILURE() << "gnome-keyring-daemon did not start: "
                      << daemon_->process().readAllStandardError().toStdString();
}

KeyringSession::~KeyringSession()
{
    // Ends the daemon explicitly: members are destroyed only after this body, so the wait below
    // would otherwise run while the daemon still owned the name.
    daemon_.reset();
    waitForNameGone(secretsName);
}

void KeyringSession::lock()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
    const QDBusMessage reply = sharedSessionBus().connection().call(call);
    // ASSERT_EQ returns from this function only; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

bool waitForNameGone(const QString& name, int timeoutMs)
{
    QDBusConnection bus = sharedSessionBus().connection();
    return QTest::qWaitFor([&] { return !bus.interface()->isServiceRegistered(name).value(); }, timeoutMs);
}

} // namespace apptest
