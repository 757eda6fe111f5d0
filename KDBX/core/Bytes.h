#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace kdbx {

// Every buffer the engine owns may hold key material or decrypted content, so
// all of them are wiped before their memory goes back to the heap.
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }

    void deallocate(T* p, std::size_t n) noexcept
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Secret text (passwords, decrypted values). The small-string buffer lives
// inside the object, so the destructor wipes it as well.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    SecureString(const Base& s) : Base(s) {}
    SecureString(Base&& s) noexcept : Base(std::move(s)) {}
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) noexcept = default;
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) noexcept = default;
    ~SecureString()
    {
        if (!empty()) OPENSSL_cleanse(data(), size());
    }
    std::string_view view() const noexcept { return {data(), size()}; }
};

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

} // namespace kdbx
