#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kdbx {

// Cursor over a byte buffer. Every read is bounds-checked before it touches
// memory, so hostile length fields end in truncatedData, never an overread.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> buffer) noexcept : buffer_(buffer) {}

    std::span<const std::uint8_t> read(std::uint64_t count);
    std::uint8_t readUInt8();
    std::uint16_t readUInt16();
    std::uint32_t readUInt32();
    std::uint64_t readUInt64();

    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return buffer_.size() - position_; }
    std::span<const std::uint8_t> rest() const noexcept { return buffer_.subspan(position_); }

private:
    std::span<const std::uint8_t> buffer_;
    std::size_t position_ = 0;
};

// Little-endian helpers shared by the writers.
std::uint32_t loadUInt32LE(const std::uint8_t* p) noexcept;
void storeUInt16LE(std::uint8_t* p, std::uint16_t v) noexcept;
void storeUInt32LE(std::uint8_t* p, std::uint32_t v) noexcept;
void storeUInt64LE(std::uint8_t* p, std::uint64_t v) noexcept;

} // namespace kdbx
