// Freed buffers must not keep secrets. The check looks at each buffer through
// the wiping allocator at the moment it is handed back, never at freed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KDBX/core/Bytes.h"
#include "KDBX/core/CoreDumpGuard.h"

using namespace kdbx;

namespace {

// Records, for every block released, whether all its bytes were zero.
struct InspectingUpstream {
    static inline std::vector<bool> releasedClean;
    static void* allocate(std::size_t bytes) { return ::operator new(bytes); }
    static void deallocate(void* p, std::size_t bytes) noexcept
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        releasedClean.push_back(std::all_of(b, b + bytes, [](std::uint8_t v) { return v == 0; }));
        ::operator delete(p);
    }
};

using InspectedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, InspectingUpstream>>;
using InspectedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char, InspectingUpstream>>;

} // namespace

TEST(MemoryHygiene, BuffersAreWipedWhenFreedAndWhenTheyGrow)
{
    InspectingUpstream::releasedClean.clear();
    {
        InspectedBytes key(32, 0xA5);
        // Growing moves the contents and frees the old block: it must be wiped too.
        key.resize(4096, 0x5A);
        key.shrink_to_fit();
    }
    {
        InspectedString secret(100, 'p');
        secret += std::string(500, 'q');
    }
    ASSERT_GE(InspectingUpstream::releasedClean.size(), 3u);
    for (bool clean : InspectingUpstream::releasedClean)
        EXPECT_TRUE(clean);
}

TEST(MemoryHygiene, SecureStringWipesItsInlineBuffer)
{
    // Short strings live inside the object; its destructor must wipe them there.
    alignas(SecureString) unsigned char storage[sizeof(SecureString)];
    auto* secret = new (storage) SecureString("hunter2");
    const char* inside = secret->data();
    ASSERT_TRUE(inside >= reinterpret_cast<char*>(storage) &&
                inside < reinterpret_cast<char*>(storage) + sizeof storage);
    secret->~SecureString();
    const std::string_view plaintext = "hunter2";
    EXPECT_EQ(std::search(storage, storage + sizeof storage, plaintext.begin(), plaintext.end()),
              storage + sizeof storage);
}

// The guard every program calls first: no core file, and no reading of our memory by other
// processes of the same user (ptrace, /proc/PID/mem).
TEST(MemoryHygiene, TheCoreDumpGuardShutsOtherProcessesOut)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kdbx::CoreDumpGuard::forbidCoreDumps();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        _exit(prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
