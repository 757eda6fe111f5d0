/*
 * Times one Argon2id derivation from a KDF parameter dictionary through to the key, next to a
 * direct argon2 library call with the same cost, key and salt. The difference between the two is
 * the price of the wrapping. Neither touches a file.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include <argon2.h>

#include "KDBX/container/KDBXFile.h"
#include "KDBX/container/KDBXIdentifiers.h"
#include "KDBX/container/VariantDictionary.h"
#include "KDBX/crypto/Argon2.h"

namespace {

// The parameters a new database gets: Argon2id, 64 MiB, 8 passes, 2 lanes.
constexpr std::uint32_t memoryKiB = 64 * 1024;
constexpr std::uint32_t iterations = 8;
constexpr std::uint32_t lanes = 2;

const kdbx::Bytes compositeKey(32, 0x42);
const kdbx::Bytes salt(32, 0x17);

void Argon2_DeriveKeyNewDatabase(benchmark::State& state)
{
    using VD = kdbx::VariantDictionary;
    VD parameters;
    parameters.set("S", salt);
    parameters.set("P", VD::UInt32{lanes});
    // The dictionary holds bytes while argon2 counts KiB: 65,536 KiB becomes 67,108,864 bytes.
    // Changing only one side would make the two benchmarks do different work.
    parameters.set("M", VD::UInt64{std::uint64_t{memoryKiB} * 1024});
    parameters.set("I", VD::UInt64{iterations});
    // Argon2 version 1.3, which argon2id_hash_raw uses as well.
    parameters.set("V", VD::UInt32{0x13});
    for (auto _ : state) {
        kdbx::Bytes key = kdbx::Argon2::deriveKey(kdbx::KDBXFile::argon2Parameters(parameters, kdbx::KDBXKDF::argon2id),
                                                  compositeKey);
        benchmark::DoNotOptimize(key.data());
    }
}
// CPU time is taken for the whole process so that work on lane threads counts; wall time decides
// how many iterations run.
BENCHMARK(Argon2_DeriveKeyNewDatabase)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The library's one-shot call with the same parameters, as the baseline.
void Argon2_PlainLibrary(benchmark::State& state)
{
    for (auto _ : state) {
        std::uint8_t out[32];
        const int code = argon2id_hash_raw(iterations, memoryKiB, lanes, compositeKey.data(), compositeKey.size(),
                                           salt.data(), salt.size(), out, sizeof out);
        if (code != ARGON2_OK) state.SkipWithError(argon2_error_message(code));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(Argon2_PlainLibrary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
