#include <cstddef>
#include <cstdint>

#include "container/GZip.h"
#include "core/KDBXError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto plain = kdbx::GZip::decompress({data, size});
        if (kdbx::GZip::decompress(kdbx::GZip::compress(plain)) != plain) __builtin_trap();
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
