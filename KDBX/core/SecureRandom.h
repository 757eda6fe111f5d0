#pragma once

#include <cstddef>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// The engine's only source of random bytes: the kernel's generator.
// A failure stops the process; nothing is ever built from weak randomness.
class SecureRandom {
public:
    static Bytes bytes(std::size_t count);
    static void fill(std::uint8_t* out, std::size_t count);
};

} // namespace kdbx
