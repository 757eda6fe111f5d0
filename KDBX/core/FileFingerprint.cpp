#include "core/FileFingerprint.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/KDBXError.h"

namespace kdbx {

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Fed piece by piece, so a file of any size is hashed in constant memory.
class SHA256Stream {
public:
    SHA256Stream() : ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw failure();
    }
    void update(const std::uint8_t* data, std::size_t size)
    {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw failure();
    }
    std::array<std::uint8_t, 32> finish()
    {
        std::array<std::uint8_t, 32> out{};
        if (EVP_DigestFinal_ex(ctx_.get(), out.data(), nullptr) != 1) throw failure();
        return out;
    }

private:
    static KDBXError failure() { return KDBXError::cryptoFailure("SHA-256 failed."); }
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

} // namespace

std::filesystem::path FileFingerprint::normalized(const std::filesystem::path& location)
{
    const std::filesystem::path file = AtomicFile::resolve(location);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(file.parent_path()), ec);
    return (ec ? file.parent_path() : folder) / file.filename();
}

FileFingerprint FileFingerprint::of(const std::filesystem::path& location, std::span<const std::uint8_t> bytes)
{
    FileFingerprint fingerprint;
    fingerprint.location_ = normalized(location);
    fingerprint.size_ = bytes.size();
    SHA256Stream hash;
    hash.update(bytes.data(), bytes.size());
    fingerprint.digest_ = hash.finish();
    return fingerprint;
}

bool FileFingerprint::isAt(const std::filesystem::path& location) const { return normalized(location) == location_; }

bool FileFingerprint::matchesDisk() const
{
    auto fail = [this]() {
        throw std::system_error(errno, std::generic_category(), "cannot read " + location_.string());
    };
    const int fd = ::open(location_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        fail();
    }
    struct FD {
        int fd;
        ~FD() { ::close(fd); }
    } guard{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0) fail();
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size_) return false;

    SHA256Stream hash;
    std::uint64_t total = 0;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (n == 0) break;
        hash.update(chunk, static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    return total == size_ && hash.finish() == digest_;
}

} // namespace kdbx
