#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace kdbx {

// Replaces a file so that a crash at any instant leaves either the old or the
// new content: temporary file in the same directory, fsync, rename, fsync of
// the directory. The target's permission bits are kept. Failures throw
// std::system_error with the OS message and leave no temporary file behind.
class AtomicFile {
public:
    static void write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
};

} // namespace kdbx
