#pragma once

#include <cstdint>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// One Argon2 derivation's settings, as the container read them from its header.
struct Argon2Parameters {
    enum class Variant : std::uint32_t { d = 0, i = 1, id = 2 };

    Variant variant = Variant::d;
    std::uint32_t version = 0x13;
    std::uint32_t iterations = 0;
    std::uint32_t memoryKiB = 0;
    std::uint32_t parallelism = 0;
    Bytes salt;
    Bytes secret;
    Bytes associatedData;
};

} // namespace kdbx
