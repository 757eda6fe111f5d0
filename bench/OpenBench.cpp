// Opening a 10,000-entry database (history, protected custom fields,
// attachments) with the key derivation at its minimum: decrypt, parse,
// unprotect, then the read model and a save.
#include <benchmark/benchmark.h>

#include "KDBX/core/Encoding.h"
#include "KDBX/document/KDBXDatabase.h"
#include "LargeDatabase.h"

namespace {

const kdbx::Bytes& largeFile()
{
    static const kdbx::Bytes file = [] {
        benchsupport::LargeDatabase spec;
        spec.aesKdfRounds = 1;
        return spec.build("bench").serialize();
    }();
    return file;
}

kdbx::KDBXCredentials credentials()
{
    return kdbx::KDBXCredentials::fromKey(kdbx::SecureString("bench"), std::nullopt);
}

void BM_OpenLargeDatabase(benchmark::State& state)
{
    const auto& file = largeFile();
    for (auto _ : state) {
        auto db = kdbx::KDBXDatabase::openBytes(file, credentials());
        benchmark::DoNotOptimize(db);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_OpenLargeDatabase)->Unit(benchmark::kMillisecond);

void BM_EntriesOfLargeDatabase(benchmark::State& state)
{
    const auto db = kdbx::KDBXDatabase::openBytes(largeFile(), credentials());
    for (auto _ : state) {
        auto entries = db.entries();
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_EntriesOfLargeDatabase)->Unit(benchmark::kMillisecond);

void BM_SerializeLargeDatabase(benchmark::State& state)
{
    const auto db = kdbx::KDBXDatabase::openBytes(largeFile(), credentials());
    for (auto _ : state) {
        auto bytes = db.serialize();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SerializeLargeDatabase)->Unit(benchmark::kMillisecond);

// The document alone, and the check that keeps what XML 1.0 cannot carry out of it.
void BM_SerializeDocumentOfLargeDatabase(benchmark::State& state)
{
    const auto db = kdbx::KDBXDatabase::openBytes(largeFile(), credentials());
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = db.document().serialize();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SerializeDocumentOfLargeDatabase)->Unit(benchmark::kMillisecond);

void BM_KeepXMLTextOfLargeDocument(benchmark::State& state)
{
    auto xml = kdbx::KDBXDatabase::openBytes(largeFile(), credentials()).document().serialize();
    for (auto _ : state) {
        // Already clean, so every pass scans it all and changes nothing.
        benchmark::DoNotOptimize(kdbx::Encoding::keepXMLText(xml));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_KeepXMLTextOfLargeDocument)->Unit(benchmark::kMillisecond);

} // namespace
