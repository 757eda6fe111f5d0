#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdbx {

// The 16-byte identifier of an entry or group.
struct KDBXUUID {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random version-4 identifier.
    static KDBXUUID random();
    // Strict base64 of exactly 16 bytes, blanks and line breaks trimmed at both ends.
    static std::optional<KDBXUUID> fromBase64(std::string_view text);
    // Upper-case 8-4-4-4-12 hex, with or without hyphens, either case.
    static std::optional<KDBXUUID> fromCanonical(std::string_view text);

    std::string base64() const;
    // Upper-case 8-4-4-4-12 form used in messages.
    std::string canonical() const;

    auto operator<=>(const KDBXUUID&) const = default;
};

} // namespace kdbx
