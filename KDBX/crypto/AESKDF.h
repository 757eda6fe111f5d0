#pragma once

#include <cstdint>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// AES-KDF: both 16-byte halves of the key encrypted `rounds` times under the
// seed, then hashed with SHA-256.
class AESKDF {
public:
    static Bytes transform(std::span<const std::uint8_t> key, std::span<const std::uint8_t> seed, std::uint64_t rounds);
};

namespace detail {
// The OpenSSL path that transform() takes on CPUs without AES-NI; named here
// so tests can hold it to the same results on machines that have AES-NI.
Bytes aesKdfPortable(std::span<const std::uint8_t> key, std::span<const std::uint8_t> seed, std::uint64_t rounds);
} // namespace detail

} // namespace kdbx
