/*
 * Measures gzip speed and size on a generated XML password database: compression at each level
 * from 1 to 9, compression at the default level, and decompression. The document is built once, on
 * first use, and shared by all runs, so their figures rest on the same input. Each benchmark
 * fetches it before its timed loop, which keeps the building out of the results. Throughput counts
 * uncompressed bytes in both directions.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

#include "KDBX/container/GZip.h"
#include "KDBX/core/Encoding.h"

namespace {

using kdbx::Bytes;
using kdbx::GZip;

// A KDBX 4 style document of 10,000 entries (about 10 MB): base64 UUIDs and
// times, protected values as base64 of random bytes, tab indentation.
const Bytes& xmlPayload()
{
    // The fixed seed makes the document the same from run to run of one build, so results can be
    // compared over time.
    static const Bytes payload = [] {
        std::mt19937_64 rng(42);
        // Takes the low byte of each draw; 16 bytes give 24 characters. Random data in base64 can
        // shrink only to about three quarters, so these values hold the overall ratio up while the
        // repeated tags bring it down.
        auto randomBase64 = [&](std::size_t n) {
            Bytes b(n);
            for (auto& x : b)
                x = static_cast<std::uint8_t>(rng());
            return kdbx::Encoding::base64(b);
        };
        auto time = [&] {
            std::array<std::uint8_t, 8> t{};
            // KDBX 4 times are seconds since the start of year 1, stored as 64 bits with the
            // lowest byte first. The random part spans a little over six years, so the high bytes
            // hardly vary and compress well.
            std::uint64_t s = 63'700'000'000ULL + rng() % 200'000'000ULL;
            for (std::size_t i = 0; i < 8; ++i)
                t[i] = static_cast<std::uint8_t>(s >> (8 * i));
            return kdbx::Encoding::base64(t);
        };
        static const char* const words[] = {"account", "login", "shared", "backup", "server", "primary",
                                            "family",  "work",  "bank",   "mail",   "router", "recovery"};
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile>\n\t<Meta>"
                          "\n\t\t<Generator>Keyloft</Generator>\n\t</Meta>\n\t<Root>\n\t\t<Group>\n";
        // Appends to xml directly and escapes nothing, so keys and values must be free of
        // characters such as < and &. Base64 and the texts passed below are.
        auto field = [&](const std::string& key, const std::string& value, bool prot = false) {
            xml += "\t\t\t\t<String>\n\t\t\t\t\t<Key>" + key + "</Key>\n\t\t\t\t\t<Value" +
                   (prot ? " Protected=\"True\"" : "") + ">" + value + "</Value>\n\t\t\t\t</String>\n";
        };
        for (int i = 0; i < 10'000; ++i) {
            const std::string n = std::to_string(i);
            const std::string word = words[rng() % 12];
            xml += "\t\t\t<Entry>\n\t\t\t\t<UUID>" + randomBase64(16) + "</UUID>\n\t\t\t\t<IconID>" +
                   std::to_string(rng() % 60) +
                   "</IconID>\n\t\t\t\t<ForegroundColor />\n\t\t\t\t<BackgroundColor />\n\t\t\t\t<OverrideURL />"
                   "\n\t\t\t\t<Tags />\n\t\t\t\t<Times>\n";
            for (const char* t : {"CreationTime", "LastModificationTime", "LastAccessTime", "ExpiryTime"}) {
                xml += "\t\t\t\t\t<" + std::string(t) + ">" + time() + "</" + t + ">\n";
            }
            xml += "\t\t\t\t\t<Expires>False</Expires>\n\t\t\t\t\t<UsageCount>" + std::to_string(rng() % 20) +
                   "</UsageCount>\n\t\t\t\t\t<LocationChanged>" + time() + "</LocationChanged>\n\t\t\t\t</Times>\n";
            field("Notes", "Notes for the " + word + " entry " + n + ", rotated yearly.");
            // 16 to 39 random bytes, which is 24 to 52 characters of base64, so password lengths
            // vary between entries.
            field("Password", randomBase64(16 + rng() % 24), true);
            field("Title", word + " " + n);
            field("URL", "https://" + word + n + ".example.com/login");
            field("UserName", "user" + n + "@example.com");
            // Entries 0, 4, 8 and so on get this extra field: 2,500 of the 10,000.
            if (i % 4 == 0) field("TOTP Seed", randomBase64(20), true);
            xml += "\t\t\t\t<AutoType>\n\t\t\t\t\t<Enabled>True</Enabled>\n\t\t\t\t\t<DataTransferObfuscation>0"
                   "</DataTransferObfuscation>\n\t\t\t\t</AutoType>\n\t\t\t\t<History />\n\t\t\t</Entry>\n";
        }
        xml += "\t\t</Group>\n\t</Root>\n</KeePassFile>\n";
        return kdbx::toBytes(xml);
    }();
    return payload;
}

void compressAt(benchmark::State& state, int level)
{
    const Bytes& in = xmlPayload();
    std::size_t outSize = 0;
    for (auto _ : state) {
        Bytes out = GZip::compress(in, level);
        outSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the input, not the output; otherwise a level that compresses better would look slower
    // for the same work.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["in_MB"] = static_cast<double>(in.size()) / 1e6;
    state.counters["out_MB"] = static_cast<double>(outSize) / 1e6;
    // Smaller is better: 10 MB packed into 4 MB shows as 40, and 100 would mean nothing was
    // gained.
    state.counters["ratio_pct"] = 100.0 * static_cast<double>(outSize) / static_cast<double>(in.size());
}

void BM_GZipCompressLevel(benchmark::State& state)
{
    compressAt(state, static_cast<int>(state.range(0)));
}
// Both ends are included, giving nine separate results.
BENCHMARK(BM_GZipCompressLevel)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

void BM_GZipCompress(benchmark::State& state)
{
    compressAt(state, GZip::defaultLevel);
}
BENCHMARK(BM_GZipCompress)->Unit(benchmark::kMillisecond);

void BM_GZipDecompress(benchmark::State& state)
{
    const Bytes& plain = xmlPayload();
    // Compressed once, at the level used when none is given, and outside the loop so that only
    // decompression is timed.
    const Bytes member = GZip::compress(plain);
    for (auto _ : state) {
        Bytes out = GZip::decompress(member);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput in decompressed bytes, the size the caller ends up holding.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_GZipDecompress)->Unit(benchmark::kMillisecond);

} // namespace
