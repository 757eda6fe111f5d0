/*
 * Creates 16-byte identifiers and converts them to and from base64 and hyphenated hex. Both
 * readers return no value unless the text decodes to exactly 16 bytes, so a KDBXUUID is never
 * partly filled.
 */
#include "KDBX/document/KDBXUUID.h"

#include <algorithm>
#include <cctype>

#include "KDBX/core/Encoding.h"
#include "KDBX/core/SecureRandom.h"

namespace kdbx {

KDBXUUID KDBXUUID::random()
{
    KDBXUUID id;
    SecureRandom::fill(id.bytes.data(), id.bytes.size());
    // The high four bits of byte 6 hold the version, 4: 0xAB becomes 0x4B. The top two bits of
    // byte 8 hold the variant, binary 10: 0xFF becomes 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::optional<KDBXUUID> KDBXUUID::fromBase64(std::string_view text)
{
    auto bytes = Encoding::fromBase64Strict(Encoding::trim(text));
    if (!bytes || bytes->size() != 16) return std::nullopt;
    KDBXUUID id;
    std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
    return id;
}

std::optional<KDBXUUID> KDBXUUID::fromCanonical(std::string_view text)
{
    std::string digits;
    // Hyphens are dropped wherever they stand, so their positions are not checked; only the count
    // of 32 remaining characters is.
    for (char c : text) {
        if (c != '-') digits.push_back(c);
    }
    if (digits.size() != 32) return std::nullopt;
    auto bytes = Encoding::fromHex(digits);
    if (!bytes) return std::nullopt;
    KDBXUUID id;
    std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
    return id;
}

std::string KDBXUUID::base64() const
{
    return Encoding::base64(bytes);
}

std::string KDBXUUID::canonical() const
{
    std::string hex = Encoding::hex(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

} // namespace kdbx
