#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// A single gzip member (RFC 1952) around raw DEFLATE from libdeflate, which
// works on whole buffers.
class GZip {
public:
    // Largest output decompress produces before refusing the input as a bomb.
    static constexpr std::size_t maxOutput = std::size_t{1} << 31;
    // Save level: on a 12 MB entry XML, 9% smaller than level 3 at ~150 MB/s; 8-9 halve that for 4% more.
    static constexpr int defaultLevel = 6;

    static Bytes compress(std::span<const std::uint8_t> data, int level = defaultLevel);
    // Every failure is decompressionFailed with its fixed detail text.
    // Output beyond `limit` bytes is refused as a decompression bomb.
    static Bytes decompress(std::span<const std::uint8_t> data, std::size_t limit = maxOutput);
};

} // namespace kdbx
