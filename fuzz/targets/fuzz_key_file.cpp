#include <cstddef>
#include <cstdint>

#include "container/KDBXCredentials.h"
#include "core/KDBXError.h"
#include "document/XMLDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        (void)kdbx::KDBXCredentials::keyFileKey({data, size});
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
