// The saved master password against a real Secret Service: gnome-keyring-daemon on a
// private session bus with a throw-away home.
#include <gtest/gtest.h>

#include "Keyloft/model/SecureStore.h"
#include "Keyloft/platform/linux/LibsecretStore.h"
#include "KeyringSession.h"
#include "MockCall.h"
#include "QtPrinting.h"
#include "TestSupport.h"

using kdbx::SecureString;
using keyloft::LibsecretStore;
using keyloft::SecureStore;

namespace {

const QString prompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");
const QString prompterPath = QStringLiteral("/org/gnome/keyring/Prompter");

// Each test gets its own keyring daemon on the run's shared session bus (libsecret stays
// bound to the first session bus it meets); the no-service test starts none.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { apptest::sharedSessionBus(); }
};

SecureString text(const char* value)
{
    return SecureString(value);
}

TEST_F(SecretServiceTest, SavesReadsReplacesAndDeletesThePassword)
{
    apptest::KeyringSession session;
    LibsecretStore keyring;
    SecureStore store(keyring);

    EXPECT_FALSE(store.savedPasswordExists());
    EXPECT_FALSE(store.readPassword().has_value());
    EXPECT_NO_THROW(store.deletePassword()) << "deleting nothing succeeds";

    store.savePassword(text("first pässword"), false);
    EXPECT_TRUE(store.savedPasswordExists());
    ASSERT_TRUE(store.readPassword().has_value());
    EXPECT_EQ(store.readPassword()->view(), "first pässword");

    store.savePassword(text("second"), false);
    EXPECT_EQ(store.readPassword()->view(), "second");

    // Exactly one item, under the agreed attributes and label, readable by other clients.
    const auto lookup = testsupport::run(
        {"secret-tool", "search", "--all", "service", "com.pellow.Keyloft", "account", "database-password"}, {},
        {"DBUS_SESSION_BUS_ADDRESS=" + apptest::sharedSessionBus().address().toStdString()});
    EXPECT_NE(lookup.out.find("label = Keyloft master password"), std::string::npos) << lookup.out << lookup.err;
    EXPECT_NE(lookup.out.find("secret = second"), std::string::npos) << lookup.out;
    EXPECT_EQ(lookup.out.find("label", lookup.out.find("label") + 1), std::string::npos) << "one item only";

    store.deletePassword();
    EXPECT_FALSE(store.savedPasswordExists());
    EXPECT_FALSE(store.readPassword().has_value());
    EXPECT_FALSE(store.biometricsAvailable());
}

TEST_F(SecretServiceTest, ABiometricRequestStoresNothing)
{
    apptest::KeyringSession session;
    LibsecretStore keyring;
    SecureStore store(keyring);
    store.savePassword(text("earlier"), false);
    try {
        store.savePassword(text("gated"), true);
        ADD_FAILURE() << "saving behind a biometric check succeeded without one";
    } catch (const SecureStore::StoreError& error) {
        EXPECT_EQ(error.kind(), SecureStore::StoreError::Kind::biometricsUnavailable);
        EXPECT_EQ(error.description(),
                  QStringLiteral("Biometric unlock is not available: the keyring offers no biometric check."));
    }
    EXPECT_FALSE(store.savedPasswordExists());
}

TEST_F(SecretServiceTest, AStoredValueThatIsNotTextFailsTheRead)
{
    apptest::KeyringSession session;
    LibsecretStore keyring;
    keyring.write(SecureString("\xff\xfe not UTF-8"));
    SecureStore store(keyring);
    try {
        store.readPassword();
        ADD_FAILURE() << "a value that is not UTF-8 was returned";
    } catch (const SecureStore::StoreError& error) {
        EXPECT_EQ(error.kind(), SecureStore::StoreError::Kind::keychain);
        EXPECT_EQ(error.description(), QStringLiteral("Keyring error 35: The saved password is not UTF-8 text."));
    }
}

TEST_F(SecretServiceTest, ALockedKeyringIsAskedWithoutAPrompt)
{
    apptest::KeyringSession session;
    LibsecretStore keyring;
    SecureStore store(keyring);
    store.savePassword(text("locked away"), false);
    session.lock();
    // The keyring's prompter, recording each request to prompt and refusing it.
    apptest::PrivateBus& bus = apptest::sharedSessionBus();
    auto& prompter = bus.startMock({prompterName, prompterPath, QStringLiteral("org.gnome.keyring.internal.Prompter")});
    ASSERT_TRUE(bus.waitForName(prompterName));
    apptest::callOrFail(bus.connection(), prompterName, prompterPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                        QStringLiteral("AddMethod"),
                        {QString(), QStringLiteral("BeginPrompting"), QStringLiteral("o"), QString(),
                         QStringLiteral("raise dbus.exceptions.DBusException('refused', name='org.example.Refused')")});
    const auto prompts = [&] { return apptest::mockCalls(bus.connection(), prompterName, prompterPath).size(); };

    EXPECT_TRUE(store.savedPasswordExists()) << "a locked item still exists";
    EXPECT_EQ(prompts(), 0) << "asking whether it exists prompted";

    // A prompt that ends without unlocking is the user's choice: no password and no error.
    EXPECT_FALSE(store.readPassword().has_value());
    EXPECT_GE(prompts(), 1) << "reading asks the keyring to unlock";
    EXPECT_TRUE(store.savedPasswordExists()) << "the failed read removed nothing";
    prompter.stop();
}

TEST_F(SecretServiceTest, WithoutASecretServiceEveryCallFailsCleanly)
{
    LibsecretStore keyring;
    SecureStore store(keyring);
    EXPECT_FALSE(store.savedPasswordExists());

    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"read", [&] { store.readPassword(); }},
        {"save", [&] { store.savePassword(text("nowhere"), false); }},
        {"delete", [&] { store.deletePassword(); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " succeeded without a secret service";
        } catch (const SecureStore::StoreError& error) {
            EXPECT_EQ(error.kind(), SecureStore::StoreError::Kind::keychain) << name;
            EXPECT_EQ(error.description(),
                      QStringLiteral("Keyring error %1: The name org.freedesktop.secrets was not provided by any "
                                     ".service files")
                          .arg(error.status()))
                << name << ": " << error.what();
        }
    }
}

} // namespace
