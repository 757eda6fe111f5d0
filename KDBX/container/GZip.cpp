#include "container/GZip.h"

#include <algorithm>
#include <limits>
#include <string>

#include <zlib.h>

#include "core/ByteReader.h"
#include "core/KDBXError.h"

namespace kdbx {

namespace {

constexpr char kCorruptStream[] = "the DEFLATE stream is corrupt.";
constexpr char kInitFailed[] = "could not initialise the DEFLATE stream.";
constexpr char kCompressionFailed[] = "compression failed.";
// Our own addition to the gzip texts: refuses decompression bombs.
constexpr char kOutputTooLarge[] = "the decompressed data exceeds the size limit.";

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
constexpr std::uint8_t kFlagHeaderCRC = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;

// Raw DEFLATE: no zlib or gzip wrapper, the framing is ours.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;

// zlib counts in uInt; larger buffers are fed in slices of this size.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;
constexpr std::size_t kGrowStep = 65536;
// A trailer's size is only a hint: a lying one must not force a huge allocation.
// Database XML rarely compresses better than 32:1; beyond that the buffer grows.
constexpr std::size_t kHintBase = std::size_t{64} << 10;
constexpr std::size_t kHintRatio = 32;

std::uint32_t crc32Of(std::span<const std::uint8_t> data)
{
    return static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
}

// Hands zlib the next slice of a buffer whenever it has used up the current one.
struct Feed {
    const std::uint8_t* next;
    std::size_t remaining;

    void refill(z_stream& s)
    {
        if (s.avail_in != 0 || remaining == 0) return;
        std::size_t n = std::min(remaining, kMaxSlice);
        s.next_in = const_cast<Bytef*>(next); // zlib's API is not const-correct
        s.avail_in = static_cast<uInt>(n);
        next += n;
        remaining -= n;
    }
};

void pointOutput(z_stream& s, std::uint8_t* base, std::size_t used, std::size_t size)
{
    s.next_out = base + used;
    s.avail_out = static_cast<uInt>(std::min(size - used, kMaxSlice));
}

struct InflateGuard {
    z_stream& s;
    ~InflateGuard() { inflateEnd(&s); }
};
struct DeflateGuard {
    z_stream& s;
    ~DeflateGuard() { deflateEnd(&s); }
};

Bytes inflateRaw(std::span<const std::uint8_t> input, std::size_t sizeHint, std::size_t limit)
{
    Bytes out;
    if (input.empty()) return out;

    z_stream s{};
    if (inflateInit2(&s, kRawWindowBits) != Z_OK) throw KDBXError::decompressionFailed(kInitFailed);
    InflateGuard guard{s};

    // One byte past the limit is room enough to notice that the limit is exceeded.
    const std::size_t bufferLimit = limit + 1;
    const std::size_t inputBudget =
        input.size() > (bufferLimit / kHintRatio) ? bufferLimit : kHintBase + input.size() * kHintRatio;
    // The extra byte lets zlib reach the final end-of-block code when the hint is exact.
    out.resize(std::max(std::min({sizeHint, inputBudget, limit}) + 1, kGrowStep));

    Feed feed{input.data(), input.size()};
    std::size_t used = 0;
    for (;;) {
        feed.refill(s);
        if (used == out.size()) {
            std::size_t grown = std::max(out.size() + kGrowStep, out.size() * 2);
            out.resize(std::min(grown, bufferLimit));
        }
        pointOutput(s, out.data(), used, out.size());
        const uInt offered = s.avail_out;
        int rc = inflate(&s, Z_NO_FLUSH);
        used += offered - s.avail_out;
        if (used > limit) throw KDBXError::decompressionFailed(kOutputTooLarge);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // Output room and input are always on offer here, so Z_BUF_ERROR means
        // the data ended before the stream did.
        throw KDBXError::decompressionFailed(kCorruptStream);
    }
    out.resize(used);
    return out;
}

// Appends the raw DEFLATE form of input to out.
void deflateRaw(std::span<const std::uint8_t> input, int level, Bytes& out)
{
    if (input.empty()) return;

    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw KDBXError::decompressionFailed(kInitFailed);
    }
    DeflateGuard guard{s};

    const std::size_t start = out.size();
    const std::size_t bound = deflateBound(&s, static_cast<uLong>(input.size()));
    // Room for the trailer too, so the caller's append does not copy everything.
    out.reserve(start + bound + kTrailerSize);
    out.resize(start + bound);
    Feed feed{input.data(), input.size()};
    std::size_t used = start;
    for (;;) {
        feed.refill(s);
        if (used == out.size()) out.resize(out.size() + std::max(kGrowStep, out.size() / 2));
        pointOutput(s, out.data(), used, out.size());
        const uInt offered = s.avail_out;
        // Z_FINISH once the last slice is in zlib's hands.
        int rc = deflate(&s, feed.remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        used += offered - s.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        throw KDBXError::decompressionFailed(kCompressionFailed);
    }
    out.resize(used);
}

} // namespace

Bytes GZip::compress(std::span<const std::uint8_t> data, int level)
{
    // Magic, method 8, no flags, mtime 0, no extra flags, OS "unknown": the
    // same input always gives the same member.
    Bytes out{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    deflateRaw(data, level, out);
    const std::size_t trailer = out.size();
    out.resize(trailer + kTrailerSize);
    storeUInt32LE(out.data() + trailer, crc32Of(data));
    storeUInt32LE(out.data() + trailer + 4, static_cast<std::uint32_t>(data.size()));
    return out;
}

Bytes GZip::decompress(std::span<const std::uint8_t> data, std::size_t limit)
{
    const std::size_t size = data.size();
    if (size < kHeaderSize + kTrailerSize) {
        throw KDBXError::decompressionFailed("gzip stream is only " + std::to_string(size) + " bytes.");
    }
    if (data[0] != 0x1F || data[1] != 0x8B) throw KDBXError::decompressionFailed("missing gzip magic bytes.");
    if (data[2] != 8) {
        throw KDBXError::decompressionFailed("unsupported gzip compression method " + std::to_string(data[2]) +
                                             ".");
    }

    const std::uint8_t flags = data[3];
    // Offsets stay far below SIZE_MAX (at most size + 65537), so none of this can wrap.
    std::size_t start = kHeaderSize;
    if (flags & kFlagExtra) {
        // size >= 18, so the two length bytes at offset 10 are always present.
        start = 12 + (std::size_t{data[10]} | (std::size_t{data[11]} << 8));
    }
    auto skipZeroTerminated = [&](const char* field) {
        for (std::size_t i = start; i < size; ++i) {
            if (data[i] == 0) {
                start = i + 1;
                return;
            }
        }
        throw KDBXError::decompressionFailed(std::string("unterminated ") + field + ".");
    };
    if (flags & kFlagName) skipZeroTerminated("FNAME");
    if (flags & kFlagComment) skipZeroTerminated("FCOMMENT");
    if (flags & kFlagHeaderCRC) start += 2;
    if (start + kTrailerSize > size) throw KDBXError::decompressionFailed("gzip header overruns the data.");

    const std::uint32_t expectedCRC = loadUInt32LE(data.data() + size - 8);
    const std::uint32_t expectedSize = loadUInt32LE(data.data() + size - 4);
    Bytes out = inflateRaw(data.subspan(start, size - kTrailerSize - start), expectedSize, limit);

    if (static_cast<std::uint32_t>(out.size()) != expectedSize) {
        throw KDBXError::decompressionFailed("size mismatch: got " + std::to_string(out.size()) +
                                             ", gzip trailer says " + std::to_string(expectedSize) + ".");
    }
    if (crc32Of(out) != expectedCRC) {
        throw KDBXError::decompressionFailed("CRC32 mismatch; the compressed data is corrupt.");
    }
    return out;
}

} // namespace kdbx
