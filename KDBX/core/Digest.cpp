#include "core/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "core/KDBXError.h"

namespace kdbx {

Bytes Digest::sha256(std::span<const std::uint8_t> data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

Bytes Digest::sha512(std::span<const std::uint8_t> data)
{
    Bytes out(SHA512_DIGEST_LENGTH);
    SHA512(data.data(), data.size(), out.data());
    return out;
}

Bytes Digest::hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    static const std::uint8_t empty = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.empty() ? &empty : data.data(),
              data.size(), out.data(), &length) ||
        length != out.size()) {
        throw KDBXError::cryptoFailure("HMAC-SHA-256 failed.");
    }
    return out;
}

bool Digest::equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kdbx
