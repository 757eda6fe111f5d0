#pragma once

// Real models over a throw-away settings file and database files with cheap key derivation, for the
// editing sheets and the settings window. Only the secret store is an in-memory stand-in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "container/KDBXDecrypted.h"
#include "document/KDBXDatabase.h"
#include "model/AppSettings.h"
#include "model/Clipboard.h"
#include "model/SecureStore.h"
#include "model/VaultStore.h"
#include "platform/SecretStore.h"
#include "platform/linux/XdgAutostart.h"

class QFileDialog;

namespace uitest {

// The one saved item, kept in memory.
class MemorySecretStore : public keyloft::SecretStore {
public:
    bool contains() override { return secret.has_value(); }
    std::optional<kdbx::SecureString> read() override { return secret; }
    void write(const kdbx::SecureString& value) override { secret = value; }
    void remove() override { secret.reset(); }
    bool biometricsAvailable() const override { return false; }

    std::optional<kdbx::SecureString> secret;
};

class EditingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A 4.0 file (AES-KDF, password "pw") whose root group holds `rootBody`.
    QString writeDatabase(const QString& fileName, const std::string& rootBody,
                          std::vector<kdbx::KDBXBinary> binaries = {});
    // Remembers `path` and unlocks it with `password`, waiting for the outcome.
    void openDatabase(const QString& path, const QString& password = QStringLiteral("pw"));
    // Reads the file again from disk, as another program would.
    static kdbx::KDBXDatabase reopen(const QString& path, const std::string& password = "pw",
                                     const std::optional<std::string>& keyFile = std::nullopt);
    // Waits until the store has finished everything asked of it.
    void settle();

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QByteArray m_savedConfigHome;
    std::unique_ptr<keyloft::XdgAutostart> autostart;
    std::unique_ptr<keyloft::AppSettings> settings;
    std::unique_ptr<keyloft::Clipboard> clipboard;
    MemorySecretStore secrets;
    std::unique_ptr<keyloft::SecureStore> secureStore;
    std::unique_ptr<keyloft::VaultStore> store;
};

// While it lives, answers the next file dialog that opens by running `answer` from inside the
// dialog's modal loop; the answer must accept or reject the dialog.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(std::function<void(QFileDialog&)> answer);
    ~FileDialogAnswer();
    FileDialogAnswer(const FileDialogAnswer&) = delete;
    FileDialogAnswer& operator=(const FileDialogAnswer&) = delete;

    bool answered() const { return m_answered; }

private:
    std::function<void(QFileDialog&)> m_answer;
    QTimer* m_timer;
    bool m_answered = false;
};

// The first descendant of `root` that is a `T` named `name` the way assistive technology hears it:
// its accessible name, or for a button without one, its text. Hidden widgets count only when `shownOnly` is false.
template <class T>
T* findNamed(QWidget* root, const QString& name, bool shownOnly = true) {
    const auto found = root->findChildren<T*>();
    for (T* widget : found) {
        if (shownOnly && !widget->isVisibleTo(root))
            continue;
        QString heard = widget->accessibleName();
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (heard.isEmpty())
                heard = widget->text();
        }
        if (heard == name)
            return widget;
    }
    return nullptr;
}

// The first descendant of `root` with this object name that is shown.
template <class T>
T* findShown(QWidget* root, const QString& objectName) {
    const auto found = root->findChildren<T*>(objectName);
    for (T* widget : found) {
        if (widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

} // namespace uitest
