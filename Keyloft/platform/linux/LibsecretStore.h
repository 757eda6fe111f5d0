#pragma once

#include "Keyloft/platform/SecretStore.h"

typedef struct _SecretService SecretService;

namespace keyloft {

// The freedesktop Secret Service through libsecret (GNOME Keyring, KWallet and others).
// Connects to the session bus on first use.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore() = default;
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    bool contains() override;
    std::optional<kdbx::SecureString> read() override;
    void write(const kdbx::SecureString& secret) override;
    void remove() override;
    bool biometricsAvailable() const override;

private:
    enum class Presence { absent, locked, unlocked };
    Presence presence();
    SecretService* service();
    SecretService* service_ = nullptr;
};

} // namespace keyloft
