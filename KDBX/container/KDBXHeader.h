#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "KDBX/container/KDBXIdentifiers.h"
#include "KDBX/container/VariantDictionary.h"
#include "KDBX/core/Bytes.h"

namespace kdbx {

// The unencrypted outer header of a KDBX file.
struct KDBXHeader {
    std::uint16_t majorVersion = 4;
    std::uint16_t minorVersion = 0;
    KDBXCipher cipher = KDBXCipher::aes256;
    bool compressed = true;
    Bytes masterSeed;
    Bytes encryptionIV;
    std::optional<VariantDictionary> kdfParameters;
    std::optional<Bytes> transformSeed;
    std::optional<std::uint64_t> transformRounds;
    std::optional<Bytes> protectedStreamKey;
    std::optional<Bytes> streamStartBytes;
    std::optional<std::uint32_t> innerStreamCipherID;
    // The header exactly as stored, through the end-of-header field.
    Bytes rawBytes;

    static KDBXHeader parse(std::span<const std::uint8_t> fileBytes);
    // Bytes a file must start with to be worth reading further: signatures and version.
    static constexpr std::size_t signatureSize = 12;
    // Throws what parse would for a file that is not a KDBX 3 or 4 database.
    static void checkSignature(std::span<const std::uint8_t> fileStart);
    Bytes serialize() const;
    KDBXKDF kdf() const;
};

} // namespace kdbx
