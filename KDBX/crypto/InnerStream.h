#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "KDBX/core/Bytes.h"
#include "KDBX/crypto/ChaCha20.h"
#include "KDBX/crypto/Salsa20.h"

namespace kdbx {

// The keystream that hides protected XML values, consumed in document order.
class InnerStream {
public:
    // The identity.
    static InnerStream none();
    // Key SHA-256(key), the fixed KDBX nonce.
    static InnerStream salsa20(std::span<const std::uint8_t> key);
    // Key and nonce from SHA-512(key).
    static InnerStream chaCha20(std::span<const std::uint8_t> key);

    Bytes process(std::span<const std::uint8_t> data);
    void processInPlace(std::uint8_t* data, std::size_t length);

private:
    InnerStream() = default;
    std::optional<ChaCha20> chacha_;
    std::optional<Salsa20> salsa_;
};

} // namespace kdbx
