#include "KDBX/core/FileLock.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdbx {

FileLock::FileLock(const std::filesystem::path& path)
{
    auto fail = [&path](int error) {
        throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
    };
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(errno);
        int result;
        do {
            result = ::flock(fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        struct stat locked {
        }, named{};
        if (result != 0 || ::fstat(fd, &locked) != 0) {
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            fd_ = fd;
            return;
        }
        // The file was replaced while we waited: lock the new one.
        ::close(fd);
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

} // namespace kdbx
