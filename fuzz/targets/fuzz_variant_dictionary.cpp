#include <cstddef>
#include <cstdint>

#include "KDBX/container/VariantDictionary.h"
#include "KDBX/core/KDBXError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto dict = kdbx::VariantDictionary::parse({data, size});
        // Whatever parses must serialize and parse back to the same dictionary.
        if (!(kdbx::VariantDictionary::parse(dict.serialize()) == dict)) __builtin_trap();
        (void)dict.unsignedValue("M");
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
