#include "KDBX/core/CoreDumpGuard.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kdbx {

void CoreDumpGuard::forbidCoreDumps() noexcept
{
    // A limit of zero also stops systemd-coredump, which reads it from the kernel.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#ifdef __linux__
    // Nor may other processes of the same user read our memory through ptrace or /proc.
    prctl(PR_SET_DUMPABLE, 0);
#endif
}

} // namespace kdbx
