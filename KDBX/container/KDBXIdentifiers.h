#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kdbx {

// Outer payload cipher, named by a UUID in the header.
enum class KDBXCipher { aes256, chacha20, twofish };
// Key derivation function, named by the "$UUID" KDF parameter.
enum class KDBXKDF { aesKDF, argon2d, argon2id };
// Cipher of the inner stream that hides protected values.
enum class KDBXInnerStreamCipher : std::uint32_t { none = 0, arcFourVariant = 1, salsa20 = 2, chaCha20 = 3 };

class KDBXIdentifiers {
public:
    using UUIDBytes = std::array<std::uint8_t, 16>;

    static std::optional<KDBXCipher> cipherFromUUID(std::span<const std::uint8_t> uuid);
    static UUIDBytes uuidBytes(KDBXCipher cipher);
    static const char* name(KDBXCipher cipher);

    static std::optional<KDBXKDF> kdfFromUUID(std::span<const std::uint8_t> uuid);
    static UUIDBytes uuidBytes(KDBXKDF kdf);
    static const char* name(KDBXKDF kdf);

    static std::optional<KDBXInnerStreamCipher> innerStreamCipher(std::uint32_t number);
};

} // namespace kdbx
