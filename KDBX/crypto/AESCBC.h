#pragma once

#include <cstdint>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// AES-256-CBC with PKCS#7 padding: the outer payload cipher "aes256".
class AESCBC {
public:
    // Key must be 32 bytes and IV 16 bytes (checked in that order, cryptoFailure).
    static Bytes encrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> iv);
    // A padding failure means a wrong key: wrongPasswordOrKeyFile.
    static Bytes decrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> iv);
    // The same inside the buffer, which ends up holding the plaintext: a large
    // payload needs no second buffer.
    static void decryptInPlace(Bytes& data, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);
    // Whole blocks without padding, as when only the start of a payload is wanted; data
    // that is not whole blocks is wrongPasswordOrKeyFile like any other undecryptable payload.
    static Bytes decryptBlocks(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> iv);
};

} // namespace kdbx
