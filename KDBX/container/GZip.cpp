#include "KDBX/container/GZip.h"

#include <memory>
#include <string>

#include <libdeflate.h>

#include "KDBX/core/ByteReader.h"
#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

constexpr char kCorruptStream[] = "the DEFLATE stream is corrupt.";
constexpr char kInitFailed[] = "could not initialise the DEFLATE stream.";
constexpr char kCompressionFailed[] = "compression failed.";
// Our own additions to the gzip texts: refuse decompression bombs.
constexpr char kOutputTooLarge[] = "the decompressed data exceeds the size limit.";
constexpr char kLongerThanTrailer[] = "the DEFLATE stream holds more data than the gzip trailer says.";
constexpr char kTrailerBeyondStream[] = "the gzip trailer claims more data than the DEFLATE stream can hold.";

// DEFLATE expands at most 1032-fold: a 258-byte match costs at least two bits.
constexpr std::size_t kMaxExpansion = 1032;

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
constexpr std::uint8_t kFlagHeaderCRC = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

std::uint32_t crc32Of(std::span<const std::uint8_t> data)
{
    return libdeflate_crc32(0, data.data(), data.size());
}

} // namespace

Bytes GZip::compress(std::span<const std::uint8_t> data, int level)
{
    // Magic, method 8, no flags, mtime 0, no extra flags, OS "unknown": the
    // same input always gives the same member.
    Bytes out{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw KDBXError::decompressionFailed(kInitFailed);
    if (!data.empty()) {
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
        out.resize(kHeaderSize + bound + kTrailerSize);
        const std::size_t written =
            libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data() + kHeaderSize, bound);
        if (written == 0) throw KDBXError::decompressionFailed(kCompressionFailed);
        out.resize(kHeaderSize + written + kTrailerSize);
    } else {
        out.resize(kHeaderSize + kTrailerSize);
    }
    storeUInt32LE(out.data() + out.size() - 8, crc32Of(data));
    storeUInt32LE(out.data() + out.size() - 4, static_cast<std::uint32_t>(data.size()));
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
        throw KDBXError::decompressionFailed("unsupported gzip compression method " + std::to_string(data[2]) + ".");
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
    const auto deflated = data.subspan(start, size - kTrailerSize - start);

    // The trailer gives the size modulo 4 GiB, and every accepted size is below
    // that: the output buffer is allocated once, never beyond the limit, and a
    // stream that would run past it is refused there.
    if (expectedSize > limit) throw KDBXError::decompressionFailed(kOutputTooLarge);
    // Nor is it allocated beyond what the stream could hold: a few bytes cannot claim gigabytes.
    if (expectedSize > (deflated.size() + 1) * kMaxExpansion) {
        throw KDBXError::decompressionFailed(kTrailerBeyondStream);
    }
    Bytes out(expectedSize);
    std::size_t produced = 0;
    if (!deflated.empty()) {
        std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
        if (!decompressor) throw KDBXError::decompressionFailed(kInitFailed);
        std::uint8_t none = 0;
        std::size_t consumed = 0;
        // Bytes after the end of the DEFLATE stream are ignored.
        const libdeflate_result result =
            libdeflate_deflate_decompress_ex(decompressor.get(), deflated.data(), deflated.size(),
                                             out.empty() ? &none : out.data(), out.size(), &consumed, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            throw KDBXError::decompressionFailed(kLongerThanTrailer);
        }
        if (result != LIBDEFLATE_SUCCESS) throw KDBXError::decompressionFailed(kCorruptStream);
    }
    if (produced != expectedSize) {
        throw KDBXError::decompressionFailed("size mismatch: got " + std::to_string(produced) + ", gzip trailer says " +
                                             std::to_string(expectedSize) + ".");
    }
    if (crc32Of(out) != expectedCRC) {
        throw KDBXError::decompressionFailed("CRC32 mismatch; the compressed data is corrupt.");
    }
    return out;
}

} // namespace kdbx
