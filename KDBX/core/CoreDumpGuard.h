#pragma once

namespace kdbx {

// A process holding decrypted databases must not leave them in a core file.
class CoreDumpGuard {
public:
    // Call once, first thing in main().
    static void forbidCoreDumps() noexcept;
};

} // namespace kdbx
