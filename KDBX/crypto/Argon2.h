#pragma once

#include <cstdint>
#include <span>

#include "container/KDBXIdentifiers.h"
#include "core/Bytes.h"

namespace kdbx {

class VariantDictionary;

// Argon2d / Argon2id through libargon2's context API.
class Argon2 {
public:
    enum class Variant : std::uint32_t { d = 0, i = 1, id = 2 };

    // Raises argon2Failure(code, library message).
    static Bytes hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associatedData,
                      Variant variant, std::uint32_t version, std::uint32_t iterations, std::uint32_t memoryKiB,
                      std::uint32_t parallelism, std::uint32_t length);

    // The KDBX 4 derivation: reads M, K, A, S, V, I, P from the KDF parameters
    // in the order that decides which fault a broken file reports.
    static Bytes deriveKey(const VariantDictionary& parameters, KDBXKDF kdf,
                           std::span<const std::uint8_t> compositeKey);
};

} // namespace kdbx
