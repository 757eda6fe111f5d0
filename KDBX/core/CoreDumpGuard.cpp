#include "core/CoreDumpGuard.h"

#include <sys/resource.h>

namespace kdbx {

void CoreDumpGuard::forbidCoreDumps() noexcept
{
    // A limit of zero also stops systemd-coredump, which reads it from the kernel.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace kdbx
