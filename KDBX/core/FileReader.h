#pragma once

#include <filesystem>

#include "core/Bytes.h"

namespace kdbx {

// Whole-file reading; failures are std::system_error with the OS message.
class FileReader {
public:
    static Bytes readAll(const std::filesystem::path& path);
};

} // namespace kdbx
