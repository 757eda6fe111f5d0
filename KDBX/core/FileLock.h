#pragma once

#include <filesystem>

namespace kdbx {

// An exclusive advisory lock (flock) on an existing file, held for a whole
// read-modify-write so that writers taking it run one after another, in any
// process; the kernel drops it when its holder ends, so a killed writer never
// leaves a stale lock. It sits on the file itself rather than on a lock file
// beside it, which would litter shared and synced folders.
//
// A save replaces the file with a new one, so the constructor relocks until
// the locked file is the one the path names, and a waiting writer then reads
// what the previous one wrote. Only programs that take this lock wait for it.
class FileLock {
public:
    // Waits until the lock is held; failures throw std::system_error.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace kdbx
