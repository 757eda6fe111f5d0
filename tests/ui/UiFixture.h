#pragma once

// Real models over a real database file in a temporary directory; the platform services they need
// (login item, secret store) are in-memory stand-ins.

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "KDBX/document/KDBXEntry.h"
#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/Clipboard.h"
#include "Keyloft/model/SecureStore.h"
#include "Keyloft/model/UpdateChecker.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/platform/Autostart.h"
#include "Keyloft/platform/FileRevealer.h"
#include "Keyloft/platform/Notifier.h"
#include "Keyloft/platform/SecretStore.h"
#include "TestSupport.h"

namespace uitest {

class MemoryAutostart : public keyloft::Autostart {
public:
    std::optional<QString> setEnabled(bool enabled) override
    {
        enabled_ = enabled;
        return std::nullopt;
    }
    bool isEnabled() const override { return enabled_; }

private:
    bool enabled_ = false;
};

class MemorySecretStore : public keyloft::SecretStore {
public:
    bool contains() override { return secret.has_value(); }
    std::optional<kdbx::SecureString> read() override { return secret; }
    void write(const kdbx::SecureString& value) override { secret = value; }
    void remove() override { secret.reset(); }
    bool biometricsAvailable() const override { return false; }

    std::optional<kdbx::SecureString> secret;
};

class MemoryNotifier : public keyloft::Notifier {
public:
    void notify(const QString& identifier, const QString&, const QString&) override { identifiers << identifier; }
    QStringList identifiers;
};

class MemoryRevealer : public keyloft::FileRevealer {
public:
    void reveal(const QString& filePath) override { revealed << filePath; }
    QStringList revealed;
};

// An entry for a test database.
kdbx::KDBXEntry makeEntry(const std::string& title, const std::string& username = {}, const std::string& password = {},
                          const std::string& url = {}, std::vector<std::string> groupPath = {});

class UiFixture : public ::testing::Test {
protected:
    UiFixture();
    ~UiFixture() override;

    // Writes a database with password "pw" holding `entries` (groups made as their paths need)
    // and makes the settings remember it.
    void writeDatabase(const std::vector<kdbx::KDBXEntry>& entries);
    // Waits until the store has finished everything asked of it.
    void settle();
    // Unlocks with "pw" and waits.
    void unlock();

    testsupport::TempDir dir;
    std::filesystem::path databasePath;
    MemoryAutostart autostart;
    MemorySecretStore secrets;
    keyloft::SecureStore secureStore{secrets};
    std::unique_ptr<keyloft::AppSettings> settings;
    std::unique_ptr<keyloft::Clipboard> clipboard;
    std::unique_ptr<keyloft::VaultStore> store;
    MemoryNotifier notifier;
    MemoryRevealer revealer;
    // No feed configured: a check reports "No update feed is configured." at once.
    std::unique_ptr<keyloft::UpdateChecker> updateChecker;
};

// The one visible button below `root` whose accessible name (or text, or tooltip) is `name`.
QAbstractButton* button(QWidget* root, const QString& name);
// All visible buttons' accessible names (or texts) below `root`, in layout order.
QStringList buttonNames(QWidget* root);
template <class T> T* child(QWidget* root, const QString& objectName)
{
    return root->findChild<T*>(objectName);
}

} // namespace uitest
