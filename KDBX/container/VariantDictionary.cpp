/*
 * Reads, holds and writes a typed key/value list. The map holds the values and a separate vector
 * holds the keys in order of first appearance; set is what fills both, and parse goes through it
 * too. Serializing follows the vector, so a parsed list keeps its order when written again. The
 * typed getters build on find and turn a missing or unsuitable value into an error that names the
 * key.
 */
#include "KDBX/container/VariantDictionary.h"

#include <cstdio>

#include "KDBX/core/ByteReader.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

// These are the type bytes stored before each entry. Zero cannot be used for a type, because it
// marks the end of the list.
enum : std::uint8_t {
    typeUInt32 = 0x04,
    typeUInt64 = 0x05,
    typeBool = 0x08,
    typeInt32 = 0x0C,
    typeInt64 = 0x0D,
    typeString = 0x18,
    typeBytes = 0x42,
};

std::string asString(std::span<const std::uint8_t> b)
{
    return std::string(b.begin(), b.end());
}

// Appends type, key length, key, value length and value, with both lengths as four little-endian
// bytes. A UInt64 under the key "M" takes 1 + 4 + 1 + 4 + 8 = 18 bytes.
void appendEntry(Bytes& out, std::uint8_t type, const std::string& key, std::span<const std::uint8_t> value)
{
    out.push_back(type);
    std::uint8_t len[4];
    storeUInt32LE(len, static_cast<std::uint32_t>(key.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), key.begin(), key.end());
    storeUInt32LE(len, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), value.begin(), value.end());
}

} // namespace

VariantDictionary VariantDictionary::parse(std::span<const std::uint8_t> bytes)
{
    ByteReader reader(bytes);
    const std::uint16_t version = reader.readUInt16();
    // Only the high byte decides: 0x0100 and 0x01FF both give 1 and pass, 0x0200 gives 2 and is
    // refused.
    if ((version >> 8) > 1) {
        throw KDBXError::malformedHeader("unsupported variant dictionary version " + std::to_string(version >> 8) +
                                         ".");
    }
    VariantDictionary dict;
    for (;;) {
        const std::uint8_t type = reader.readUInt8();
        // The end mark is a lone byte without key or value, so it must be tested before a key
        // length is read. Bytes after it are ignored.
        if (type == 0) break;
        // The inner call reads the length and moves the reader to the key's first byte before the
        // outer read takes the key.
        auto keyBytes = reader.read(reader.readUInt32());
        if (!Encoding::isValidUTF8(keyBytes)) {
            throw KDBXError::malformedHeader("a KDF parameter key is not valid UTF-8.");
        }
        std::string key = asString(keyBytes);
        auto valueBytes = reader.read(reader.readUInt32());
        // A separate reader keeps a number inside its own value; the outer reader is already at
        // the next entry, whatever length this value had.
        ByteReader valueReader(valueBytes);
        switch (type) {
        case typeUInt32:
            dict.set(key, UInt32{valueReader.readUInt32()});
            break;
        case typeUInt64:
            dict.set(key, UInt64{valueReader.readUInt64()});
            break;
        case typeBool:
            // Only a first byte of 1 means true; an empty value or any other byte gives false
            // without an error.
            dict.set(key, !valueBytes.empty() && valueBytes[0] == 1);
            break;
        case typeInt32:
            // Signed numbers are read as unsigned and cast, which restores the sign: 0xFFFFFFFF
            // becomes -1.
            dict.set(key, Int32{static_cast<std::int32_t>(valueReader.readUInt32())});
            break;
        case typeInt64:
            dict.set(key, Int64{static_cast<std::int64_t>(valueReader.readUInt64())});
            break;
        case typeString:
            if (!Encoding::isValidUTF8(valueBytes)) {
                throw KDBXError::malformedHeader("KDF parameter '" + key + "' is not valid UTF-8.");
            }
            dict.set(key, asString(valueBytes));
            break;
        case typeBytes:
            dict.set(key, Bytes(valueBytes.begin(), valueBytes.end()));
            break;
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%X", type);
            throw KDBXError::malformedHeader("unknown KDF parameter type 0x" + std::string(hex) + " for '" + key +
                                             "'.");
        }
        }
    }
    return dict;
}

Bytes VariantDictionary::serialize() const
{
    // Version 0x0100 in little-endian order, which parse reads back as major version 1.
    Bytes out{0x00, 0x01};
    // Walking values_ instead would write the keys in sorted order and lose the stored one.
    for (const auto& key : order_) {
        auto it = values_.find(key);
        if (it == values_.end()) continue;
        std::uint8_t num[8];
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The wrapper structs give every integer kind its own type, so the type byte and
                // width written follow the kind held: a small number held as UInt64 still takes
                // eight bytes.
                if constexpr (std::is_same_v<T, UInt32>) {
                    storeUInt32LE(num, v.value);
                    appendEntry(out, typeUInt32, key, std::span(num, 4));
                } else if constexpr (std::is_same_v<T, UInt64>) {
                    storeUInt64LE(num, v.value);
                    appendEntry(out, typeUInt64, key, std::span(num, 8));
                } else if constexpr (std::is_same_v<T, bool>) {
                    num[0] = v ? 1 : 0;
                    appendEntry(out, typeBool, key, std::span(num, 1));
                } else if constexpr (std::is_same_v<T, Int32>) {
                    storeUInt32LE(num, static_cast<std::uint32_t>(v.value));
                    appendEntry(out, typeInt32, key, std::span(num, 4));
                } else if constexpr (std::is_same_v<T, Int64>) {
                    storeUInt64LE(num, static_cast<std::uint64_t>(v.value));
                    appendEntry(out, typeInt64, key, std::span(num, 8));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    appendEntry(out, typeString, key,
                                std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
                } else {
                    // Bytes is the one alternative left here. A new alternative in Value needs its
                    // own branch above.
                    appendEntry(out, typeBytes, key, v);
                }
            },
            it->second);
    }
    out.push_back(0x00);
    return out;
}

void VariantDictionary::set(const std::string& key, Value value)
{
    auto [it, inserted] = values_.insert_or_assign(key, std::move(value));
    (void)it;
    // Adding the key only on first insertion keeps it once in order_; otherwise serialize would
    // write a repeated key twice.
    if (inserted) order_.push_back(key);
}

// The pointer leads into the map. Setting another key leaves it valid, while setting the same key
// changes the value it points to.
const VariantDictionary::Value* VariantDictionary::find(const std::string& key) const
{
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

Bytes VariantDictionary::bytesValue(const std::string& key) const
{
    const Value* v = find(key);
    if (!v || !std::holds_alternative<Bytes>(*v)) {
        throw KDBXError::malformedHeader("KDF parameter '" + key + "' is missing or not a byte array.");
    }
    return std::get<Bytes>(*v);
}

// Accepts any of the four integer kinds, so callers need not know which width a file used. A bool
// is not taken as a number.
std::uint64_t VariantDictionary::unsignedValue(const std::string& key) const
{
    const Value* v = find(key);
    if (v) {
        if (auto p = std::get_if<UInt32>(v)) return p->value;
        if (auto p = std::get_if<UInt64>(v)) return p->value;
        // A negative number falls through to the error below, so -1 never turns into a huge
        // unsigned value.
        if (auto p = std::get_if<Int32>(v); p && p->value >= 0) return static_cast<std::uint64_t>(p->value);
        if (auto p = std::get_if<Int64>(v); p && p->value >= 0) return static_cast<std::uint64_t>(p->value);
    }
    throw KDBXError::malformedHeader("KDF parameter '" + key + "' is missing or not an integer.");
}

std::uint32_t VariantDictionary::uint32Value(const std::string& key) const
{
    const std::uint64_t value = unsignedValue(key);
    // The limit applies to the value, not its stored kind: a UInt64 holding 4294967295 passes,
    // 4294967296 raises.
    if (value > 0xFFFFFFFFull) {
        throw KDBXError::malformedHeader("KDF parameter '" + key + "' (" + std::to_string(value) + ") exceeds UInt32.");
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace kdbx
