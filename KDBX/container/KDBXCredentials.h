#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// What the user supplies to open or save a database: a master password, a
// key file, or both. A present empty password differs from no password.
struct KDBXCredentials {
    std::optional<SecureString> password;
    // The key obtained from the key file, never the file itself.
    std::optional<Bytes> keyFileData;

    KDBXCredentials(std::optional<SecureString> password, std::optional<std::filesystem::path> keyFile);
    KDBXCredentials(std::optional<SecureString> password, std::optional<Bytes> keyFileBytes);

    // From a key already derived from a key file (a master-key change keeps it).
    static KDBXCredentials fromKey(std::optional<SecureString> password, std::optional<Bytes> keyFileData);

    // SHA-256(SHA-256(password) when present || keyFileData when present).
    Bytes compositeKey() const;

    // Reduces a key file of any supported form to its key bytes.
    static Bytes keyFileKey(std::span<const std::uint8_t> fileBytes);

private:
    KDBXCredentials() = default;
};

} // namespace kdbx
