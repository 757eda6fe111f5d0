#include "core/AtomicFile.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdbx {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
    {
        path_ = target.parent_path() / ("." + target.filename().string() + ".XXXXXX");
        std::string name = path_.string();
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) fail("cannot create a temporary file beside " + target.string());
        path_ = name;
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    void close()
    {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot close " + path_.string());
    }
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// A writer killed mid-save leaves its temporary file behind; the next save of
// the same target clears such leftovers so they never pile up.
void removeLeftovers(const std::filesystem::path& target)
{
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_regular_file(ec)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

} // namespace

void AtomicFile::write(const std::filesystem::path& targetIn, std::span<const std::uint8_t> bytes)
{
    const std::filesystem::path target = targetIn.has_parent_path() ? targetIn : std::filesystem::path(".") / targetIn;
    mode_t mode = 0600;
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        fail("cannot inspect " + target.string());
    }

    removeLeftovers(target);
    TemporaryFile temp(target);
    if (::fchmod(temp.fd(), mode) != 0) fail("cannot set permissions on " + temp.path().string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(temp.fd(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + target.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) fail("cannot flush " + target.string());
    temp.close();
    if (::rename(temp.path().c_str(), target.c_str()) != 0) fail("cannot replace " + target.string());
    temp.commit();

    // The rename is durable only once the directory itself is on disk.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace kdbx
