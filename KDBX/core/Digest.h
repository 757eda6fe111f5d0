#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include <openssl/types.h>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// One-shot SHA-256, SHA-512 and HMAC-SHA-256 (OpenSSL libcrypto).
class Digest {
public:
    // SHA-256 of data that arrives in pieces (a large file read in chunks).
    class SHA256Stream {
    public:
        SHA256Stream();
        void update(std::span<const std::uint8_t> data);
        Bytes finish();

    private:
        struct Free {
            void operator()(EVP_MD_CTX* ctx) const noexcept;
        };
        std::unique_ptr<EVP_MD_CTX, Free> ctx_;
    };

    static Bytes sha256(std::span<const std::uint8_t> data);
    static Bytes sha512(std::span<const std::uint8_t> data);
    static Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
    // HMAC over the concatenation of the parts, without building it.
    static Bytes hmacSha256(std::span<const std::uint8_t> key,
                            std::initializer_list<std::span<const std::uint8_t>> parts);

    // Constant-time equality of two MACs or hashes.
    static bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;
};

} // namespace kdbx
