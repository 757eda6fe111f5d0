#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// What this program last read from or wrote to a file: the path it was asked
// for, the file that path led to, its size and a SHA-256 of its bytes.
// Comparing the content rather than times or inode numbers catches every
// change (a same-size edit within one clock tick too) and ignores a rewrite
// with the very same bytes. A path that now leads to another file (a symbolic
// link put in its place or re-pointed) is a change, never the same file.
class FileFingerprint {
public:
    // `bytes` are the whole content just read from or written to `location`.
    static FileFingerprint of(const std::filesystem::path& location, std::span<const std::uint8_t> bytes);

    // Whether `location` is the path read or written, or led to the same file then.
    bool isAt(const std::filesystem::path& location) const;
    // Whether the path still leads to the same file and that file still holds
    // exactly these bytes; a missing file does not. Read failures other than a
    // missing file throw std::system_error.
    bool matchesDisk() const;

private:
    static std::filesystem::path normalized(const std::filesystem::path& location);

    // As asked for (absolute), and the file it led to.
    std::filesystem::path requested_;
    std::filesystem::path location_;
    std::uint64_t size_ = 0;
    Bytes digest_;
};

} // namespace kdbx
