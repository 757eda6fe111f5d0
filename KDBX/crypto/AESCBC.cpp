#include "KDBX/crypto/AESCBC.h"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

constexpr std::size_t keyLength = 32;
constexpr std::size_t ivLength = 16;
constexpr std::size_t blockLength = 16;
// EVP takes int lengths; larger payloads go through in slices of whole blocks.
constexpr std::size_t sliceLength = std::size_t{1} << 30;

// Names the OpenSSL call that refused and what it returned (1 is success).
KDBXError libraryFailure(const char* call, int status)
{
    return KDBXError::cryptoFailure(std::string(call) + " failed with status " + std::to_string(status) + ".");
}

void checkLengths(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    if (key.size() != keyLength) {
        throw KDBXError::cryptoFailure("AES-256 requires a 32-byte key, got " + std::to_string(key.size()) + ".");
    }
    if (iv.size() != ivLength) {
        throw KDBXError::cryptoFailure("AES-CBC requires a 16-byte IV, got " + std::to_string(iv.size()) + ".");
    }
}

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

Context makeContext(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv, bool encrypting)
{
    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw libraryFailure("EVP_CIPHER_CTX_new", 0);
    const int initialised =
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0);
    if (initialised != 1) throw libraryFailure("EVP_CipherInit_ex", initialised);
    return ctx;
}

// Without OpenSSL's padding every block comes out where it went in.
void decryptWholeBlocks(Bytes& data, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    Context ctx = makeContext(key, iv, false);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    for (std::size_t offset = 0; offset < data.size(); offset += sliceLength) {
        const std::size_t length = std::min(sliceLength, data.size() - offset);
        int produced = 0;
        if (const int updated = EVP_CipherUpdate(ctx.get(), data.data() + offset, &produced, data.data() + offset,
                                                 static_cast<int>(length));
            updated != 1) {
            throw libraryFailure("EVP_CipherUpdate", updated);
        }
    }
}

} // namespace

Bytes AESCBC::encrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> iv)
{
    checkLengths(key, iv);
    Context ctx = makeContext(key, iv, true);
    Bytes out(data.size() + blockLength);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < data.size(); offset += sliceLength) {
        const std::size_t length = std::min(sliceLength, data.size() - offset);
        int produced = 0;
        const int updated = EVP_CipherUpdate(ctx.get(), out.data() + written, &produced, data.data() + offset,
                                             static_cast<int>(length));
        if (updated != 1) throw libraryFailure("EVP_CipherUpdate", updated);
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    if (const int finished = EVP_CipherFinal_ex(ctx.get(), out.data() + written, &produced); finished != 1) {
        throw libraryFailure("EVP_CipherFinal_ex", finished);
    }
    written += static_cast<std::size_t>(produced);
    out.resize(written);
    return out;
}

Bytes AESCBC::decrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                      std::span<const std::uint8_t> iv)
{
    Bytes out(data.begin(), data.end());
    decryptInPlace(out, key, iv);
    return out;
}

void AESCBC::decryptInPlace(Bytes& data, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    checkLengths(key, iv);
    // Not a CBC ciphertext at all: the same verdict as a bad padding block.
    if (data.empty() || data.size() % blockLength != 0) throw KDBXError::wrongPasswordOrKeyFile();

    // The padding is checked here rather than by OpenSSL.
    decryptWholeBlocks(data, key, iv);
    const std::size_t padding = data.back();
    if (padding == 0 || padding > blockLength ||
        std::any_of(data.end() - static_cast<std::ptrdiff_t>(padding), data.end(),
                    [padding](std::uint8_t b) { return b != padding; })) {
        throw KDBXError::wrongPasswordOrKeyFile();
    }
    data.resize(data.size() - padding);
}

Bytes AESCBC::decryptBlocks(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> iv)
{
    checkLengths(key, iv);
    if (data.size() % blockLength != 0) throw KDBXError::wrongPasswordOrKeyFile();
    Bytes out(data.begin(), data.end());
    decryptWholeBlocks(out, key, iv);
    return out;
}

} // namespace kdbx
