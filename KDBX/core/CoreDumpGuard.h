#pragma once

namespace kdbx {

// A process holding decrypted databases must not leave them in a core file, nor
// let other processes of the same user read its memory.
class CoreDumpGuard {
public:
    // Call once, first thing in main().
    static void forbidCoreDumps() noexcept;
};

} // namespace kdbx
