#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <QString>

#include "KDBX/core/Bytes.h"

namespace keyloft {

// A failure reported by the secret store, with the store's own error code and message.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code), message_(message)
    {
    }
    int code() const { return code_; }
    const QString& message() const { return message_; }

private:
    int code_;
    QString message_;
};

// The desktop's secret store, holding the one item of the remembered master password.
// Every call is synchronous; failures throw SecretStoreError.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether the item exists. Never prompts and never unlocks anything: a locked item
    // still counts. False when the store cannot be reached.
    virtual bool contains() = 0;
    // The stored bytes, or nothing when there is no item or the store's own unlock
    // prompt was dismissed.
    virtual std::optional<kdbx::SecureString> read() = 0;
    // Creates the item, replacing an earlier one.
    virtual void write(const kdbx::SecureString& secret) = 0;
    // Removes the item; succeeds when there is none.
    virtual void remove() = 0;
    // Whether items can be gated behind a biometric check.
    virtual bool biometricsAvailable() const = 0;
};

} // namespace keyloft
