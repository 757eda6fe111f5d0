#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/Bytes.h"

namespace kdbx {

// What this program last read from or wrote to a file: where it is, its size
// and a SHA-256 of its bytes. Comparing the content rather than times or inode
// numbers catches every change (a same-size edit within one clock tick too)
// and ignores a rewrite with the very same bytes.
class FileFingerprint {
public:
    // `bytes` are the whole content just read from or written to `location`.
    static FileFingerprint of(const std::filesystem::path& location, std::span<const std::uint8_t> bytes);

    // Whether `location` names the same file, symbolic links followed.
    bool isAt(const std::filesystem::path& location) const;
    // Whether the file still holds exactly these bytes; a missing file does
    // not. Read failures other than a missing file throw std::system_error.
    bool matchesDisk() const;

private:
    static std::filesystem::path normalized(const std::filesystem::path& location);

    std::filesystem::path location_;
    std::uint64_t size_ = 0;
    Bytes digest_;
};

} // namespace kdbx
