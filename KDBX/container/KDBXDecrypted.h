#pragma once

#include <cstdint>
#include <vector>

#include "KDBX/container/KDBXHeader.h"
#include "KDBX/container/KDBXIdentifiers.h"
#include "KDBX/core/Bytes.h"

namespace kdbx {

// An attachment of the KDBX 4 inner header.
struct KDBXBinary {
    std::uint8_t flags = 0;
    Bytes data;
    bool operator==(const KDBXBinary&) const = default;
};

// What opening a file yields.
struct KDBXDecrypted {
    KDBXHeader header;
    Bytes xml;
    KDBXInnerStreamCipher innerStreamCipher = KDBXInnerStreamCipher::none;
    Bytes innerStreamKey;
    std::vector<KDBXBinary> binaries;
    Bytes transformedKey;
};

} // namespace kdbx
