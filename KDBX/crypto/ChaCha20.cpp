#include "KDBX/crypto/ChaCha20.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};
constexpr std::size_t kBlockSize = 64;

inline std::uint32_t loadLE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void storeLE(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

inline std::uint32_t rotl(std::uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

#define KDBX_CHACHA_QR(a, b, c, d)                                                                                     \
    do {                                                                                                               \
        a += b;                                                                                                        \
        d ^= a;                                                                                                        \
        ROTATE(d, 16);                                                                                                 \
        c += d;                                                                                                        \
        b ^= c;                                                                                                        \
        ROTATE(b, 12);                                                                                                 \
        a += b;                                                                                                        \
        d ^= a;                                                                                                        \
        ROTATE(d, 8);                                                                                                  \
        c += d;                                                                                                        \
        b ^= c;                                                                                                        \
        ROTATE(b, 7);                                                                                                  \
    } while (0)

#define KDBX_CHACHA_DOUBLE_ROUND(x)                                                                                    \
    do {                                                                                                               \
        KDBX_CHACHA_QR(x[0], x[4], x[8], x[12]);                                                                       \
        KDBX_CHACHA_QR(x[1], x[5], x[9], x[13]);                                                                       \
        KDBX_CHACHA_QR(x[2], x[6], x[10], x[14]);                                                                      \
        KDBX_CHACHA_QR(x[3], x[7], x[11], x[15]);                                                                      \
        KDBX_CHACHA_QR(x[0], x[5], x[10], x[15]);                                                                      \
        KDBX_CHACHA_QR(x[1], x[6], x[11], x[12]);                                                                      \
        KDBX_CHACHA_QR(x[2], x[7], x[8], x[13]);                                                                       \
        KDBX_CHACHA_QR(x[3], x[4], x[9], x[14]);                                                                       \
    } while (0)

// One block, used for the partial blocks at either end of a call and on its own
// for short inputs.
void block(const std::array<std::uint32_t, 16>& state, std::uint8_t out[kBlockSize])
{
    std::uint32_t x[16];
    std::copy(state.begin(), state.end(), x);
#define ROTATE(v, n) v = rotl(v, n)
    for (int i = 0; i < 10; ++i)
        KDBX_CHACHA_DOUBLE_ROUND(x);
#undef ROTATE
    for (int i = 0; i < 16; ++i)
        storeLE(out + 4 * i, x[i] + state[i]);
    OPENSSL_cleanse(x, sizeof x);
}

// The bulk path: several blocks at once, each state word held in one vector
// whose lanes are consecutive blocks, so every round operation is one vector
// instruction over all lanes. GCC and Clang lower the vector types to whatever
// the target offers.
#if defined(__GNUC__)
#define KDBX_CHACHA_VECTOR 1

typedef std::uint32_t U32x4 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef std::uint32_t U32x16 __attribute__((vector_size(64)));

// XORs `groups` runs of Lanes consecutive blocks into data; state[12] is the
// counter of the first block. Always inlined so each caller compiles it for
// its own instruction set.
template <class V, int Lanes>
__attribute__((always_inline)) inline void xorBlocks(const std::uint32_t* state, std::uint8_t* data, std::size_t groups)
{
    V s[16];
    for (int i = 0; i < 16; ++i) {
        for (int l = 0; l < Lanes; ++l)
            s[i][l] = state[i];
    }
    for (int l = 0; l < Lanes; ++l)
        s[12][l] += std::uint32_t(l);

    alignas(64) std::uint32_t words[16][Lanes];
    for (std::size_t g = 0; g < groups; ++g) {
        V x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = s[i];
#define ROTATE(v, n) v = (v << n) | (v >> (32 - n))
        for (int r = 0; r < 10; ++r)
            KDBX_CHACHA_DOUBLE_ROUND(x);
#undef ROTATE
        for (int i = 0; i < 16; ++i) {
            x[i] += s[i];
            std::memcpy(words[i], &x[i], sizeof(V));
        }
        // Lane l is block l of this run: gather its sixteen words.
        for (int l = 0; l < Lanes; ++l) {
            std::uint8_t* out = data + std::size_t(l) * kBlockSize;
            for (int i = 0; i < 16; ++i) {
                std::uint32_t w;
                std::memcpy(&w, out + 4 * i, 4);
                if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
                w ^= words[i][l];
                if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
                std::memcpy(out + 4 * i, &w, 4);
            }
        }
        data += Lanes * kBlockSize;
        s[12] += std::uint32_t(Lanes); // wraps per lane, no carry into word 13
    }
    OPENSSL_cleanse(words, sizeof words);
}

// Returns how many whole blocks it consumed (a multiple of four, never more
// than `blocks`).
using BulkKernel = std::size_t (*)(const std::uint32_t* state, std::uint8_t* data, std::size_t blocks);

std::size_t bulkPortable(const std::uint32_t* state, std::uint8_t* data, std::size_t blocks)
{
    const std::size_t groups = blocks / 4;
    xorBlocks<U32x4, 4>(state, data, groups);
    return groups * 4;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::size_t bulkAVX2(const std::uint32_t* state, std::uint8_t* data, std::size_t blocks)
{
    const std::size_t wide = blocks / 8;
    xorBlocks<U32x8, 8>(state, data, wide);
    std::size_t done = wide * 8;
    if (blocks - done >= 4) {
        std::uint32_t next[16];
        std::copy(state, state + 16, next);
        next[12] += std::uint32_t(done);
        xorBlocks<U32x4, 4>(next, data + done * kBlockSize, 1);
        done += 4;
    }
    return done;
}

__attribute__((target("avx512f"))) std::size_t bulkAVX512(const std::uint32_t* state, std::uint8_t* data,
                                                          std::size_t blocks)
{
    const std::size_t wide = blocks / 16;
    xorBlocks<U32x16, 16>(state, data, wide);
    std::size_t done = wide * 16;
    std::uint32_t next[16];
    std::copy(state, state + 16, next);
    next[12] += std::uint32_t(done);
    if (blocks - done >= 8) {
        xorBlocks<U32x8, 8>(next, data + done * kBlockSize, 1);
        done += 8;
        next[12] += 8;
    }
    if (blocks - done >= 4) {
        xorBlocks<U32x4, 4>(next, data + done * kBlockSize, 1);
        done += 4;
    }
    return done;
}
#endif

BulkKernel selectKernel()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return bulkAVX512;
    if (__builtin_cpu_supports("avx2")) return bulkAVX2;
#endif
    return bulkPortable;
}
#endif

} // namespace

ChaCha20::ChaCha20(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::uint32_t counter)
    : state_{}, keystream_{}
{
    if (key.size() != 32)
        throw KDBXError::cryptoFailure("ChaCha20 requires a 32-byte key, got " + std::to_string(key.size()) + ".");
    if (nonce.size() != 12)
        throw KDBXError::cryptoFailure("ChaCha20 requires a 12-byte nonce, got " + std::to_string(nonce.size()) + ".");
    std::copy(std::begin(kSigma), std::end(kSigma), state_.begin());
    for (int i = 0; i < 8; ++i)
        state_[4 + i] = loadLE(key.data() + 4 * i);
    state_[12] = counter;
    for (int i = 0; i < 3; ++i)
        state_[13 + i] = loadLE(nonce.data() + 4 * i);
}

ChaCha20::~ChaCha20()
{
    OPENSSL_cleanse(state_.data(), sizeof state_);
    OPENSSL_cleanse(keystream_.data(), sizeof keystream_);
}

Bytes ChaCha20::process(std::span<const std::uint8_t> data)
{
    Bytes out(data.begin(), data.end());
    processInPlace(out.data(), out.size());
    return out;
}

void ChaCha20::processInPlace(std::uint8_t* data, std::size_t length)
{
    // Use up what is left of the current block first, so the position after
    // this call does not depend on how the input was split.
    while (length > 0 && keystreamOffset_ < kBlockSize) {
        *data++ ^= keystream_[keystreamOffset_++];
        --length;
    }

#ifdef KDBX_CHACHA_VECTOR
    if (const std::size_t blocks = length / kBlockSize; blocks >= 4) {
        static const BulkKernel bulk = selectKernel();
        const std::size_t done = bulk(state_.data(), data, blocks);
        state_[12] += std::uint32_t(done);
        data += done * kBlockSize;
        length -= done * kBlockSize;
    }
#endif

    while (length > 0) {
        block(state_, keystream_.data());
        ++state_[12];
        const std::size_t n = std::min(length, kBlockSize);
        for (std::size_t i = 0; i < n; ++i)
            data[i] ^= keystream_[i];
        keystreamOffset_ = n;
        data += n;
        length -= n;
    }
}

} // namespace kdbx
