/*
 * Translates ciphers and key derivation functions between their enum values, 16-byte UUIDs and
 * short names, using one constant table for each enum. Lookup by UUID searches the rows as hex
 * text, while lookup by enum value uses that value as the row index. Inner stream ciphers are
 * plain numbers and need no table.
 */
#include "KDBX/container/KDBXIdentifiers.h"

#include <algorithm>

#include "KDBX/core/Encoding.h"

namespace kdbx {

namespace {

struct CipherRow {
    KDBXCipher cipher;
    const char* uuid;
    const char* name;
};
struct KDFRow {
    KDBXKDF kdf;
    const char* uuid;
    const char* name;
};

// Rows must stand in the order of the enum's declaration: chacha20 has value 1 and so reads
// kCiphers[1]. The same holds for kKDFs below. UUID text must be spelled just as Encoding::hex
// writes it, since the search compares strings.
constexpr CipherRow kCiphers[] = {
    {KDBXCipher::aes256, "31c1f2e6bf714350be5805216afc5aff", "aes256"},
    {KDBXCipher::chacha20, "d6038a2b8b6f4cb5a524339a31dbb59a", "chacha20"},
    {KDBXCipher::twofish, "ad68f29f576f4bb9a36ad47af965346c", "twofish"},
};
constexpr KDFRow kKDFs[] = {
    {KDBXKDF::aesKDF, "c9d9f39a628a4460bf740d08c18a4fea", "aesKDF"},
    {KDBXKDF::argon2d, "ef636ddf8c29444b91f7a9a403e30a0c", "argon2d"},
    {KDBXKDF::argon2id, "9e298b1956db4773b23dfc3ec6f0a1e6", "argon2id"},
};

// The text must be valid hex for at least 16 bytes, because the decoded result is used unchecked.
// Callers pass only table entries.
KDBXIdentifiers::UUIDBytes toUUID(const char* text)
{
    KDBXIdentifiers::UUIDBytes out{};
    auto bytes = Encoding::fromHex(text);
    std::copy_n(bytes->begin(), out.size(), out.begin());
    return out;
}

// Returns a pointer into the constant table, or nullptr when nothing matches, which includes a
// span of the wrong length.
template <class Row, std::size_t N> const Row* findByUUID(const Row (&rows)[N], std::span<const std::uint8_t> uuid)
{
    const std::string text = Encoding::hex(uuid);
    for (const auto& row : rows) {
        if (text == row.uuid) return &row;
    }
    return nullptr;
}

} // namespace

std::optional<KDBXCipher> KDBXIdentifiers::cipherFromUUID(std::span<const std::uint8_t> uuid)
{
    if (auto row = findByUUID(kCiphers, uuid)) return row->cipher;
    return std::nullopt;
}

KDBXIdentifiers::UUIDBytes KDBXIdentifiers::uuidBytes(KDBXCipher cipher)
{
    return toUUID(kCiphers[static_cast<int>(cipher)].uuid);
}

const char* KDBXIdentifiers::name(KDBXCipher cipher)
{
    return kCiphers[static_cast<int>(cipher)].name;
}

std::optional<KDBXKDF> KDBXIdentifiers::kdfFromUUID(std::span<const std::uint8_t> uuid)
{
    if (auto row = findByUUID(kKDFs, uuid)) return row->kdf;
    return std::nullopt;
}

KDBXIdentifiers::UUIDBytes KDBXIdentifiers::uuidBytes(KDBXKDF kdf)
{
    return toUUID(kKDFs[static_cast<int>(kdf)].uuid);
}

const char* KDBXIdentifiers::name(KDBXKDF kdf)
{
    return kKDFs[static_cast<int>(kdf)].name;
}

std::optional<KDBXInnerStreamCipher> KDBXIdentifiers::innerStreamCipher(std::uint32_t number)
{
    // The range check must come before the cast, so that 4 gives nullopt instead of a value
    // without an enumerator. Zero is a valid answer, none, and not a failure.
    if (number > 3) return std::nullopt;
    return static_cast<KDBXInnerStreamCipher>(number);
}

} // namespace kdbx
