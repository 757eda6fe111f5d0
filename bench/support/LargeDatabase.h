#pragma once

#include <cstdint>
#include <string>

#include "KDBX/document/KDBXDatabase.h"

namespace benchsupport {

// A large, realistic database for benchmarks: entries in 50 groups, each with
// two history versions, a protected password and a protected custom field,
// notes, and an attachment for every 40th entry (80 KB on average, like scanned
// PDFs: 20 MB for 10,000 entries, barely compressible).
struct LargeDatabase {
    int entries = 10000;
    int majorVersion = 4;
    std::uint64_t aesKdfRounds = 5000;

    kdbx::KDBXDatabase build(const std::string& password) const;
};

} // namespace benchsupport
