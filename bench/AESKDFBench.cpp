/*
 * Times repeated AES-256 encryption of a 32-byte key under a 32-byte seed and reports it as rounds
 * per second. The library's transform and its portable path are timed as whole calls; where the
 * compiler targets AES, a hand-written instruction loop sets the mark they are held against. Each
 * benchmark takes its round count from the registered argument and hands it to setRoundsRate after
 * its loop, so runs of different length still compare. The same fill bytes serve as key and seed
 * throughout.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include "KDBX/crypto/AESKDF.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__AES__)
#include <immintrin.h>
// Decided at compile time: __AES__ is set only when the build targets AES instructions, which the
// intrinsics below need. Without it the bare loop is neither compiled nor registered.
#define KDBX_BENCH_AESNI 1
#endif

namespace {

constexpr std::int64_t kdfRounds = 10'000'000;

void setRoundsRate(benchmark::State& state, std::uint64_t rounds)
{
    // kIsRate divides the total by the measured time, so the total has to cover all iterations: 3
    // iterations of 10,000,000 rounds give 30,000,000 over the elapsed seconds. Call it after the
    // loop, when iterations() is final.
    state.counters["rounds/s"] = benchmark::Counter(
        static_cast<double>(rounds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void AESKDF_Transform(benchmark::State& state)
{
    const auto rounds = static_cast<std::uint64_t>(state.range(0));
    const kdbx::Bytes key(32, 0x5A);
    const kdbx::Bytes seed(32, 0xC3);
    for (auto _ : state) {
        kdbx::Bytes out = kdbx::AESKDF::transform(key, seed, rounds);
        benchmark::DoNotOptimize(out.data());
    }
    setRoundsRate(state, rounds);
}
BENCHMARK(AESKDF_Transform)->Arg(kdfRounds)->Unit(benchmark::kMillisecond);

// The OpenSSL path taken on CPUs without AES-NI, for comparison.
void AESKDF_Portable(benchmark::State& state)
{
    const auto rounds = static_cast<std::uint64_t>(state.range(0));
    const kdbx::Bytes key(32, 0x5A);
    const kdbx::Bytes seed(32, 0xC3);
    for (auto _ : state) {
        kdbx::Bytes out = kdbx::detail::aesKdfPortable(key, seed, rounds);
        benchmark::DoNotOptimize(out.data());
    }
    setRoundsRate(state, rounds);
}
// A tenth of the rounds, 1,000,000. The milliseconds are therefore not comparable with the other
// benchmarks; rounds/s is.
BENCHMARK(AESKDF_Portable)->Arg(kdfRounds / 10)->Unit(benchmark::kMillisecond);

#ifdef KDBX_BENCH_AESNI

// The reference: the textbook AES-256 key expansion and the two halves
// encrypted side by side, with nothing but the AES instructions in the loop.
template <int Rcon> void expandStep(__m128i& a, __m128i& b)
{
    // Rcon is a template parameter because the instruction takes it as an immediate. 0xFF copies
    // the top word to all four places: the last word of b, rotated, substituted and mixed with
    // Rcon.
    __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0xFF);
    // The two shifts build a running XOR: words (w0, w1, w2, w3) become (w0, w0^w1, w0^w1^w2,
    // w0^w1^w2^w3), which saves going word by word.
    a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
    a = _mm_xor_si128(a, _mm_slli_si128(a, 8));
    a = _mm_xor_si128(a, t);
    // The second half depends on the new a, so a must be finished first. 0xAA picks the word that
    // is substituted but neither rotated nor mixed with a constant, as AES-256 asks for every
    // other group of four words.
    t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xAA);
    b = _mm_xor_si128(b, _mm_slli_si128(b, 4));
    b = _mm_xor_si128(b, _mm_slli_si128(b, 8));
    b = _mm_xor_si128(b, t);
}

// Reads 32 key bytes at any alignment. Keys come in pairs, so seven steps after the initial pair
// fill 16 slots, though AES-256 uses only the first 15.
void bareExpand(const std::uint8_t* key, __m128i rk[16])
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    rk[0] = a, rk[1] = b;
    expandStep<0x01>(a, b), rk[2] = a, rk[3] = b;
    expandStep<0x02>(a, b), rk[4] = a, rk[5] = b;
    expandStep<0x04>(a, b), rk[6] = a, rk[7] = b;
    expandStep<0x08>(a, b), rk[8] = a, rk[9] = b;
    expandStep<0x10>(a, b), rk[10] = a, rk[11] = b;
    expandStep<0x20>(a, b), rk[12] = a, rk[13] = b;
    expandStep<0x40>(a, b), rk[14] = a, rk[15] = b;
}

void AESKDF_BareAESNILoop(benchmark::State& state)
{
    const auto rounds = static_cast<std::uint64_t>(state.range(0));
    alignas(16) std::uint8_t seed[32];
    alignas(16) std::uint8_t halves[32];
    for (int i = 0; i < 32; ++i)
        seed[i] = 0xC3, halves[i] = 0x5A;
    __m128i rk[16];
    bareExpand(seed, rk);
    // k0 is the initial XOR and k1 to k14 belong to the 14 rounds, so rk[15] is not taken.
    const __m128i k0 = rk[0], k1 = rk[1], k2 = rk[2], k3 = rk[3], k4 = rk[4], k5 = rk[5], k6 = rk[6], k7 = rk[7];
    const __m128i k8 = rk[8], k9 = rk[9], k10 = rk[10], k11 = rk[11], k12 = rk[12], k13 = rk[13], k14 = rk[14];

    for (auto _ : state) {
        // Each iteration goes on from the halves the last one stored, so its input is never a
        // constant the compiler could compute from once.
        __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(halves));
        __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(halves + 16));
        for (std::uint64_t i = 0; i < rounds; ++i) {
            // Each AES instruction waits for the previous result of its own block. Alternating two
            // independent blocks lets the processor work on one while the other is in flight.
            l = _mm_xor_si128(l, k0);
            r = _mm_xor_si128(r, k0);
            l = _mm_aesenc_si128(l, k1);
            r = _mm_aesenc_si128(r, k1);
            l = _mm_aesenc_si128(l, k2);
            r = _mm_aesenc_si128(r, k2);
            l = _mm_aesenc_si128(l, k3);
            r = _mm_aesenc_si128(r, k3);
            l = _mm_aesenc_si128(l, k4);
            r = _mm_aesenc_si128(r, k4);
            l = _mm_aesenc_si128(l, k5);
            r = _mm_aesenc_si128(r, k5);
            l = _mm_aesenc_si128(l, k6);
            r = _mm_aesenc_si128(r, k6);
            l = _mm_aesenc_si128(l, k7);
            r = _mm_aesenc_si128(r, k7);
            l = _mm_aesenc_si128(l, k8);
            r = _mm_aesenc_si128(r, k8);
            l = _mm_aesenc_si128(l, k9);
            r = _mm_aesenc_si128(r, k9);
            l = _mm_aesenc_si128(l, k10);
            r = _mm_aesenc_si128(r, k10);
            l = _mm_aesenc_si128(l, k11);
            r = _mm_aesenc_si128(r, k11);
            l = _mm_aesenc_si128(l, k12);
            r = _mm_aesenc_si128(r, k12);
            l = _mm_aesenc_si128(l, k13);
            r = _mm_aesenc_si128(r, k13);
            // AES's final round has no column mixing, hence the separate instruction; aesenc here
            // would give a different cipher.
            l = _mm_aesenclast_si128(l, k14);
            r = _mm_aesenclast_si128(r, k14);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(halves), l);
        _mm_store_si128(reinterpret_cast<__m128i*>(halves + 16), r);
        benchmark::DoNotOptimize(halves);
        benchmark::ClobberMemory();
    }
    setRoundsRate(state, rounds);
}
BENCHMARK(AESKDF_BareAESNILoop)->Arg(kdfRounds)->Unit(benchmark::kMillisecond);

#endif // KDBX_BENCH_AESNI

} // namespace
