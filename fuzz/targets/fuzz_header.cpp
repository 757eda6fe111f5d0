/*
 * Parses arbitrary bytes as a database header, then serializes the result and reads its KDF
 * settings; a KDBXError is normal rejection.
 */
#include <cstddef>
#include <cstdint>

#include "KDBX/container/KDBXHeader.h"
#include "KDBX/core/KDBXError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto header = kdbx::KDBXHeader::parse({data, size});
        (void)header.serialize();
        (void)header.kdf();
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
