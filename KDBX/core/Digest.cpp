/*
 * Computes SHA-2 hashes and HMAC-SHA-256 through libcrypto and compares the results. Whole buffers
 * go through the one-shot functions; data in pieces goes through SHA256Stream, which is
 * constructed, updated any number of times and finished once. Results are returned in wiping
 * buffers, and failures of the stream and the HMAC are thrown as cryptoFailure.
 */
#include "KDBX/core/Digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "KDBX/core/KDBXError.h"

namespace kdbx {

Bytes Digest::sha256(std::span<const std::uint8_t> data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

void Digest::SHA256Stream::Free::operator()(EVP_MD_CTX* ctx) const noexcept
{
    EVP_MD_CTX_free(ctx);
}

Digest::SHA256Stream::SHA256Stream() : ctx_(EVP_MD_CTX_new())
{
    // If this throws, the already constructed ctx_ member still frees the context.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
        throw KDBXError::cryptoFailure("EVP_DigestInit_ex failed for SHA-256.");
    }
}

void Digest::SHA256Stream::update(std::span<const std::uint8_t> data)
{
    if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
        throw KDBXError::cryptoFailure("EVP_DigestUpdate failed for SHA-256.");
    }
}

// Finalizing ends the context's computation, and nothing here initializes it again, so another
// message needs a new stream.
Bytes Digest::SHA256Stream::finish()
{
    Bytes out(SHA256_DIGEST_LENGTH);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1 || length != out.size()) {
        throw KDBXError::cryptoFailure("EVP_DigestFinal_ex failed for SHA-256.");
    }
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
    return hmacSha256(key, {data});
}

Bytes Digest::hmacSha256(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    // Fetched on the first call and kept for the life of the process, which spares later calls the
    // provider lookup.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    Bytes out(SHA256_DIGEST_LENGTH);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA256";
    // A size of 0 makes OpenSSL take the string's length with strlen.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    std::size_t length = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params);
    // After a failure the remaining steps are skipped, but control still reaches the free below
    // before the throw.
    for (const auto& part : parts) {
        ok = ok && EVP_MAC_update(ctx, part.data(), part.size());
    }
    ok = ok && EVP_MAC_final(ctx, out.data(), &length, out.size()) && length == out.size();
    EVP_MAC_CTX_free(ctx);
    if (!ok) throw KDBXError::cryptoFailure("HMAC-SHA-256 failed.");
    return out;
}

bool Digest::equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept
{
    // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kdbx
