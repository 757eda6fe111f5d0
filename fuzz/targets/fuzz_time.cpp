/*
 * Parses arbitrary bytes as a time and formats every accepted value in both styles, so that odd
 * but valid times reach the formatter too.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KDBX/core/KDBXError.h"
#include "KDBX/document/KDBXTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto time = kdbx::KDBXTime::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)kdbx::KDBXTime::format(time, true);
        (void)kdbx::KDBXTime::format(time, false);
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
