#pragma once

namespace keyloft {

// Hands memory the heap no longer uses back to the system. A decrypted database takes tens of
// megabytes, freed at lock; glibc keeps such memory in its arenas (one per thread that allocated),
// so without this the process would stay as large after a lock as while unlocked.
class ReleasedMemory {
public:
    static void giveBack() noexcept;
};

} // namespace keyloft
