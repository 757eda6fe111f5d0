/*
 * Decodes little-endian integers and raw slices from a byte span, front to back. The fixed-width
 * readers all go through read(), which checks the length and moves the position, and the store
 * functions write the same byte order.
 */
#include "KDBX/core/ByteReader.h"

#include "KDBX/core/KDBXError.h"

namespace kdbx {

std::span<const std::uint8_t> ByteReader::read(std::uint64_t count)
{
    // Comparing with what is left, instead of adding count to the position, cannot wrap for a huge
    // count. A refused read leaves the position where it was.
    if (count > remaining()) {
        throw KDBXError::truncatedData(static_cast<std::int64_t>(position_ + count),
                                       static_cast<std::int64_t>(buffer_.size()));
    }
    // A view, not a copy: it is valid only while the underlying buffer lives.
    auto out = buffer_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
}

std::uint8_t ByteReader::readUInt8()
{
    return read(1)[0];
}

std::uint16_t ByteReader::readUInt16()
{
    auto b = read(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ByteReader::readUInt32()
{
    return loadUInt32LE(read(4).data());
}

std::uint64_t ByteReader::readUInt64()
{
    auto b = read(8);
    return static_cast<std::uint64_t>(loadUInt32LE(b.data())) |
           (static_cast<std::uint64_t>(loadUInt32LE(b.data() + 4)) << 32);
}

std::uint32_t loadUInt32LE(const std::uint8_t* p) noexcept
{
    // Bytes 78 56 34 12 (hex) give 0x12345678. Widening before the shift keeps a top byte of 0x80
    // or more out of the sign bit of int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void storeUInt16LE(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void storeUInt32LE(std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void storeUInt64LE(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace kdbx
