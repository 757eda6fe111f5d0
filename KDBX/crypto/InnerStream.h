#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "container/KDBXIdentifiers.h"
#include "core/Bytes.h"
#include "crypto/ChaCha20.h"
#include "crypto/Salsa20.h"

namespace kdbx {

// The keystream that hides protected XML values, consumed in document order.
class InnerStream {
public:
    // none: identity; arcFourVariant: unsupportedInnerStreamCipher(1);
    // salsa20: key SHA-256(key), fixed nonce; chaCha20: key and nonce from SHA-512(key).
    static InnerStream make(KDBXInnerStreamCipher cipher, std::span<const std::uint8_t> key);

    Bytes process(std::span<const std::uint8_t> data);
    void processInPlace(std::uint8_t* data, std::size_t length);

private:
    InnerStream() = default;
    std::optional<ChaCha20> chacha_;
    std::optional<Salsa20> salsa_;
};

} // namespace kdbx
