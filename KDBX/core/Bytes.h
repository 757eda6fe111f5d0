#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace kdbx {

// Asks the kernel to back the whole 2 MB pages inside a large block with huge
// pages: a database's buffers of tens of megabytes then fault in 2 MB at a
// time instead of 4 KB, which otherwise costs a third of an open.
void adviseHugePages(void* block, std::size_t bytes) noexcept;

// Overwrites memory with zeros in a way the compiler may not leave out. glibc's version
// runs at memset's speed, several times OpenSSL's for the megabytes of a database.
inline void wipeMemory(void* p, std::size_t n) noexcept
{
#if defined(__GLIBC__)
    explicit_bzero(p, n);
#else
    OPENSSL_cleanse(p, n);
#endif
}

// Plain heap memory; the wiping allocator sits on top of it.
struct HeapUpstream {
    static void* allocate(std::size_t bytes)
    {
        void* block = ::operator new(bytes);
        adviseHugePages(block, bytes);
        return block;
    }
    static void deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }
};

// For large arrays that hold nothing secret.
template <class T> struct HeapAllocator {
    using value_type = T;
    HeapAllocator() noexcept = default;
    template <class U> HeapAllocator(const HeapAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(HeapUpstream::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { HeapUpstream::deallocate(p, n * sizeof(T)); }
    template <class U> bool operator==(const HeapAllocator<U>&) const noexcept { return true; }
};

// Every buffer the engine owns may hold key material or decrypted content, so
// all of them are wiped before their memory goes back to the heap.
template <class T, class Upstream = HeapUpstream> struct WipingAllocator {
    using value_type = T;
    template <class U> struct rebind {
        using other = WipingAllocator<U, Upstream>;
    };

    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U, Upstream>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(Upstream::allocate(n * sizeof(T))); }

    void deallocate(T* p, std::size_t n) noexcept
    {
        wipeMemory(p, n * sizeof(T));
        Upstream::deallocate(p, n * sizeof(T));
    }

    template <class U> bool operator==(const WipingAllocator<U, Upstream>&) const noexcept { return true; }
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
        if (!empty()) wipeMemory(data(), size());
    }
    std::string_view view() const noexcept { return {data(), size()}; }
};

// Bytes has its own allocator, for which std::vector copies a range byte by byte: the
// megabytes of a file, a payload or a written document are copied with memcpy instead.
inline void appendBytes(Bytes& out, const void* data, std::size_t size)
{
    if (size == 0) return;
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

inline void appendBytes(Bytes& out, std::span<const std::uint8_t> data)
{
    appendBytes(out, data.data(), data.size());
}

inline Bytes toBytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace kdbx
