/*
 * Decompresses arbitrary bytes and traps if the resulting plain data does not come back unchanged
 * from compressing and decompressing it again.
 */
#include <cstddef>
#include <cstdint>

#include "KDBX/container/GZip.h"
#include "KDBX/core/KDBXError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto plain = kdbx::GZip::decompress({data, size});
        if (kdbx::GZip::decompress(kdbx::GZip::compress(plain)) != plain) __builtin_trap();
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
