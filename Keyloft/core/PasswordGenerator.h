#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace keyloft {

// Generated passwords: 69 characters that cannot be mistaken for each other,
// drawn without modulo bias.
class PasswordGenerator {
public:
    static constexpr std::string_view alphabet =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+";
    // 256 - (256 mod 69): bytes at or above it are skipped.
    static constexpr unsigned acceptanceLimit = 207;

    // Fills the buffer with random bytes and returns a status (0 = success).
    using RandomSource = std::function<int(std::span<std::uint8_t>)>;

    static std::string generatePassword(std::size_t length);
    // The same with an injected source; a failing source stops the process.
    static std::string generatePassword(std::size_t length, const RandomSource& source);
};

} // namespace keyloft
