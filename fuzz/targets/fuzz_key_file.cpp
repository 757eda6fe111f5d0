/*
 * Hands arbitrary bytes to the key file reader, where a KDBXError is an expected outcome and the
 * key is discarded.
 */
#include <cstddef>
#include <cstdint>

#include "KDBX/container/KDBXCredentials.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/core/XMLDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        (void)kdbx::KDBXCredentials::keyFileKey({data, size});
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
