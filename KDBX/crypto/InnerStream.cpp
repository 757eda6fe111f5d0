/*
 * Puts one of two stream ciphers, or none, behind a single interface. A factory hashes the key it
 * is given into the size the cipher needs and fills one of the two optionals; processInPlace then
 * forwards to whichever is set. The cipher's position lives in the object, so values must be
 * processed in the same order when reading and writing.
 */
#include "KDBX/crypto/InnerStream.h"

#include "KDBX/core/Digest.h"

namespace kdbx {

namespace {

// The fixed Salsa20 nonce of the KDBX inner stream.
constexpr std::uint8_t kSalsa20Nonce[8] = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

} // namespace

InnerStream InnerStream::none()
{
    return InnerStream();
}

InnerStream InnerStream::salsa20(std::span<const std::uint8_t> key)
{
    InnerStream stream;
    // Hashing gives the 32 bytes Salsa20 insists on, whatever the length of the key.
    const Bytes hashedKey = Digest::sha256(key);
    stream.salsa_.emplace(hashedKey, kSalsa20Nonce);
    return stream;
}

InnerStream InnerStream::chaCha20(std::span<const std::uint8_t> key)
{
    InnerStream stream;
    const Bytes h = Digest::sha512(key);
    const std::span<const std::uint8_t> hash(h);
    // Of the 64 hash bytes, 0 to 31 become the key and 32 to 43 the nonce; the last 20 are unused.
    stream.chacha_.emplace(hash.subspan(0, 32), hash.subspan(32, 12));
    return stream;
}

Bytes InnerStream::process(std::span<const std::uint8_t> data)
{
    Bytes out(data.begin(), data.end());
    processInPlace(out.data(), out.size());
    return out;
}

void InnerStream::processInPlace(std::uint8_t* data, std::size_t length)
{
    // With neither cipher set, as after none(), the data stays as it is.
    if (chacha_)
        chacha_->processInPlace(data, length);
    else if (salsa_)
        salsa_->processInPlace(data, length);
}

} // namespace kdbx
