#include "KDBX/crypto/Salsa20.h"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>

#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

constexpr std::size_t kBlockSize = 64;

inline std::uint32_t loadLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint32_t rotl(std::uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

inline void quarterRound(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d)
{
    b ^= rotl(a + d, 7);
    c ^= rotl(b + a, 9);
    d ^= rotl(c + b, 13);
    a ^= rotl(d + c, 18);
}

// The inner stream only ever covers a few kilobytes of protected values, so a
// plain one-block-at-a-time implementation is enough.
void block(const std::array<std::uint32_t, 16>& state, std::uint8_t out[kBlockSize])
{
    std::uint32_t x[16];
    std::copy(state.begin(), state.end(), x);
    for (int i = 0; i < 10; ++i) {
        // Column round.
        quarterRound(x[0], x[4], x[8], x[12]);
        quarterRound(x[5], x[9], x[13], x[1]);
        quarterRound(x[10], x[14], x[2], x[6]);
        quarterRound(x[15], x[3], x[7], x[11]);
        // Row round.
        quarterRound(x[0], x[1], x[2], x[3]);
        quarterRound(x[5], x[6], x[7], x[4]);
        quarterRound(x[10], x[11], x[8], x[9]);
        quarterRound(x[15], x[12], x[13], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + state[i];
        out[4 * i] = std::uint8_t(v);
        out[4 * i + 1] = std::uint8_t(v >> 8);
        out[4 * i + 2] = std::uint8_t(v >> 16);
        out[4 * i + 3] = std::uint8_t(v >> 24);
    }
    OPENSSL_cleanse(x, sizeof x);
}

} // namespace

Salsa20::Salsa20(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) : state_{}, keystream_{}
{
    if (key.size() != 32)
        throw KDBXError::cryptoFailure("Salsa20 requires a 32-byte key, got " + std::to_string(key.size()) + ".");
    if (nonce.size() != 8)
        throw KDBXError::cryptoFailure("Salsa20 requires an 8-byte nonce, got " + std::to_string(nonce.size()) + ".");
    state_[0] = 0x61707865;
    for (int i = 0; i < 4; ++i)
        state_[1 + i] = loadLE(key.data() + 4 * i);
    state_[5] = 0x3320646E;
    state_[6] = loadLE(nonce.data());
    state_[7] = loadLE(nonce.data() + 4);
    state_[8] = 0;
    state_[9] = 0;
    state_[10] = 0x79622D32;
    for (int i = 0; i < 4; ++i)
        state_[11 + i] = loadLE(key.data() + 16 + 4 * i);
    state_[15] = 0x6B206574;
}

Salsa20::~Salsa20()
{
    OPENSSL_cleanse(state_.data(), sizeof state_);
    OPENSSL_cleanse(keystream_.data(), sizeof keystream_);
}

Bytes Salsa20::process(std::span<const std::uint8_t> data)
{
    Bytes out(data.begin(), data.end());
    processInPlace(out.data(), out.size());
    return out;
}

void Salsa20::processInPlace(std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (keystreamOffset_ == kBlockSize) {
            block(state_, keystream_.data());
            // 64-bit block counter in words 8 (low) and 9 (high).
            if (++state_[8] == 0) ++state_[9];
            keystreamOffset_ = 0;
        }
        data[i] ^= keystream_[keystreamOffset_++];
    }
}

} // namespace kdbx
