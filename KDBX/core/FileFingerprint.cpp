/*
 * Ties a path to the content last read or written there, so that a later change can be noticed.
 * of() records the path as asked for, the file it led to, the size and the digest; isAt() compares
 * paths alone, while matchesDisk() resolves the path again and then hashes the file piece by
 * piece. Stored and fresh paths both pass through normalized(), which is what makes them
 * comparable.
 */
#include "KDBX/core/FileFingerprint.h"

#include <system_error>

#include "KDBX/core/AtomicFile.h"
#include "KDBX/core/Digest.h"
#include "KDBX/core/FileReader.h"

namespace kdbx {

std::filesystem::path FileFingerprint::normalized(const std::filesystem::path& location)
{
    const std::filesystem::path file = AtomicFile::resolve(location);
    std::error_code ec;
    // Made absolute first, since a relative path whose parts do not exist could otherwise stay
    // relative.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(file.parent_path()), ec);
    return (ec ? file.parent_path() : folder) / file.filename();
}

FileFingerprint FileFingerprint::of(const std::filesystem::path& location, std::span<const std::uint8_t> bytes)
{
    FileFingerprint fingerprint;
    fingerprint.requested_ = std::filesystem::absolute(location).lexically_normal();
    fingerprint.location_ = normalized(location);
    fingerprint.size_ = bytes.size();
    fingerprint.digest_ = Digest::sha256(bytes);
    return fingerprint;
}

bool FileFingerprint::isAt(const std::filesystem::path& location) const
{
    // The textual match comes first and spares the lookup on disk.
    return std::filesystem::absolute(location).lexically_normal() == requested_ || normalized(location) == location_;
}

bool FileFingerprint::matchesDisk() const
{
    try {
        if (normalized(requested_) != location_) return false;
    } catch (const std::system_error&) {
        // A link loop or an unreadable link: not the file that was read.
        return false;
    }
    Digest::SHA256Stream hash;
    std::uint64_t total = 0;
    bool regular = false;
    try {
        regular = FileReader::readRegularFile(location_, [&](std::span<const std::uint8_t> piece) {
            hash.update(piece);
            total += piece.size();
        });
    } catch (const std::system_error& error) {
        // A file removed since is a change, not a failure to read.
        if (error.code() == std::errc::no_such_file_or_directory) return false;
        throw;
    }
    // A non-regular file fails before its digest is even computed.
    return regular && total == size_ && Digest::equal(hash.finish(), digest_);
}

} // namespace kdbx
