#include <cstdio>

#include <malloc.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "KDBX/core/CoreDumpGuard.h"

int main(int argc, char** argv)
{
    kdbx::CoreDumpGuard::forbidCoreDumps();

    // A database passes through several buffers of tens of megabytes; keeping
    // freed memory in the heap spares the kernel mapping fresh pages each time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);

    std::vector<std::string> args(argv + 1, argv + argc);
    return keyloftcli::runCommand(args);
}
