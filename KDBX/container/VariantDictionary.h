#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "KDBX/core/Bytes.h"

namespace kdbx {

// The typed key/value format that holds KDBX 4 key-derivation parameters.
class VariantDictionary {
public:
    struct UInt32 {
        std::uint32_t value;
        bool operator==(const UInt32&) const = default;
    };
    struct UInt64 {
        std::uint64_t value;
        bool operator==(const UInt64&) const = default;
    };
    struct Int32 {
        std::int32_t value;
        bool operator==(const Int32&) const = default;
    };
    struct Int64 {
        std::int64_t value;
        bool operator==(const Int64&) const = default;
    };
    using Value = std::variant<UInt32, UInt64, bool, Int32, Int64, std::string, Bytes>;

    static VariantDictionary parse(std::span<const std::uint8_t> bytes);
    Bytes serialize() const;

    // A new key goes to the end of the order; an existing one keeps its place.
    void set(const std::string& key, Value value);
    const Value* find(const std::string& key) const;
    const std::vector<std::string>& order() const noexcept { return order_; }

    // Typed getters; each fault is malformedHeader naming the key.
    Bytes bytesValue(const std::string& key) const;
    std::uint64_t unsignedValue(const std::string& key) const;
    std::uint32_t uint32Value(const std::string& key) const;

    bool operator==(const VariantDictionary&) const = default;

private:
    std::map<std::string, Value> values_;
    std::vector<std::string> order_;
};

} // namespace kdbx
