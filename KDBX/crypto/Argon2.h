#pragma once

#include <cstdint>
#include <span>

#include "KDBX/core/Bytes.h"
#include "KDBX/crypto/Argon2Parameters.h"

namespace kdbx {

// Argon2d / Argon2id through libargon2's context API.
class Argon2 {
public:
    using Variant = Argon2Parameters::Variant;

    // Raises argon2Failure(code, library message).
    static Bytes hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associatedData,
                      Variant variant, std::uint32_t version, std::uint32_t iterations, std::uint32_t memoryKiB,
                      std::uint32_t parallelism, std::uint32_t length);

    // The 32-byte key a KDBX 4 file derives from its composite key.
    static Bytes deriveKey(const Argon2Parameters& parameters, std::span<const std::uint8_t> compositeKey);
};

} // namespace kdbx
