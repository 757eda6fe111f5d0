#pragma once

#include <optional>
#include <stdexcept>

#include <QCoreApplication>
#include <QString>

#include "KDBX/core/Bytes.h"

namespace keyloft {

class SecretStore;

// The remembered master password: one item in the desktop's secret store (service
// "com.pellow.Keyloft", account "database-password"). Holds no state of its own; every
// call is synchronous and goes straight to the store.
class SecureStore {
    Q_DECLARE_TR_FUNCTIONS(keyloft::SecureStore)

public:
    class StoreError : public std::runtime_error {
    public:
        // No biometric-entitlement case: that failure belongs to the macOS keychain.
        enum class Kind { keychain, biometricsUnavailable };

        static StoreError keychain(int status, const QString& message);
        static StoreError biometricsUnavailable(const QString& reason);

        Kind kind() const { return kind_; }
        // The keyring's error code for `keychain`.
        int status() const { return status_; }
        // The user-facing text, for example "Keyring error 2: The name is not activatable".
        const QString& description() const { return description_; }

    private:
        StoreError(Kind kind, int status, const QString& description);
        Kind kind_;
        int status_;
        QString description_;
    };

    explicit SecureStore(SecretStore& store);

    // Replaces the saved password. With `useTouchID` the item must be gated behind a
    // biometric check; where none exists this fails with biometricsUnavailable and
    // nothing is stored (the earlier item is already gone).
    void savePassword(const kdbx::SecureString& password, bool useTouchID);
    // The saved password, or nothing when there is none. May show the keyring's own unlock
    // prompt; a keyring left locked, or a stored value that is not UTF-8, fails.
    std::optional<kdbx::SecureString> readPassword();
    // Never prompts: a saved password in a locked keyring counts as existing.
    bool savedPasswordExists();
    // Succeeds when there is nothing to delete.
    void deletePassword();
    bool biometricsAvailable() const;

private:
    SecretStore& store_;
};

} // namespace keyloft
