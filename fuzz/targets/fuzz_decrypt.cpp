// Whole files with fixed credentials. Inputs whose key derivation would take
// more than a moment are skipped: their cost is the file's own choice, not a
// parser fault.
#include <cstddef>
#include <cstdint>

#include "KDBX/container/KDBXFile.h"
#include "KDBX/container/KDBXHeader.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/document/KDBXDatabase.h"

namespace {

bool cheapKeyDerivation(const kdbx::KDBXHeader& header)
{
    if (header.majorVersion < 4) return header.transformRounds.value_or(0) <= 1000;
    const auto& p = *header.kdfParameters;
    for (const char* key : {"R", "M", "I", "P"}) {
        const auto* value = p.find(key);
        if (!value) continue;
        std::uint64_t limit = key[0] == 'R' ? 1000 : key[0] == 'M' ? (1 << 20) : 4;
        try {
            if (p.unsignedValue(key) > limit) return false;
        } catch (const kdbx::KDBXError&) {
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto header = kdbx::KDBXHeader::parse({data, size});
        if (!cheapKeyDerivation(header)) return 0;
        static const auto credentials = kdbx::KDBXCredentials::fromKey(kdbx::SecureString("fuzz"), std::nullopt);
        auto decrypted = kdbx::KDBXFile::decrypt({data, size}, credentials);
        auto database = kdbx::KDBXDatabase::fromDecrypted(std::move(decrypted), credentials);
        (void)database.entries();
        (void)database.groups();
    } catch (const kdbx::KDBXError&) {
    }
    return 0;
}
