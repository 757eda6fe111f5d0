#pragma once

namespace keyloft {

// Hands memory the heap no longer uses back to the system. A decrypted database takes tens of
// megabytes, freed at lock; glibc keeps such memory in its arenas (one per thread that allocated),
// so without this the process would stay as large after a lock as while unlocked.
class ReleasedMemory {
public:
    // Once, at start: buffers of a megabyte and more (a database file, its decompressed XML, a
    // save's output) get pages of their own, unmapped when freed. glibc otherwise raises that
    // limit to the largest buffer freed, up to 32 MB, after which such buffers are carved out of
    // the arenas, where the pieces left between them stay resident after every save. And one
    // arena for all threads, whose free memory giveBack can return in full.
    static void configure() noexcept;
    static void giveBack() noexcept;
};

} // namespace keyloft
