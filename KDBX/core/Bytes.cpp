#include "KDBX/core/Bytes.h"

#include <cstdint>

#include <sys/mman.h>

namespace kdbx {

void adviseHugePages(void* block, std::size_t bytes) noexcept
{
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    if (bytes < 2 * hugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    // Only advice: where the kernel has no huge pages, the block works as before.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace kdbx
