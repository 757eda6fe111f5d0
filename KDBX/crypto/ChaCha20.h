#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// ChaCha20 (RFC 7539: 96-bit nonce, 32-bit block counter). Encryption and
// decryption are the same operation; the position carries over between calls.
class ChaCha20 {
public:
    // Key 32 bytes, nonce 12 bytes, else cryptoFailure (key checked first).
    ChaCha20(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::uint32_t counter = 0);
    ~ChaCha20();
    ChaCha20(const ChaCha20&) = default;
    ChaCha20& operator=(const ChaCha20&) = default;

    Bytes process(std::span<const std::uint8_t> data);
    void processInPlace(std::uint8_t* data, std::size_t length);

private:
    std::array<std::uint32_t, 16> state_;
    std::array<std::uint8_t, 64> keystream_;
    std::size_t keystreamOffset_ = 64;
};

} // namespace kdbx
