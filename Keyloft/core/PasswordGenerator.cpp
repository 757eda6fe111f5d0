#include "Keyloft/core/PasswordGenerator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <sys/random.h>

namespace keyloft {

namespace {

int systemRandom(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got = getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

} // namespace

std::string PasswordGenerator::generatePassword(std::size_t length)
{
    return generatePassword(length, systemRandom);
}

std::string PasswordGenerator::generatePassword(std::size_t length, const RandomSource& source)
{
    std::string result;
    result.reserve(length);
    std::vector<std::uint8_t> batch(length);
    while (result.size() < length) {
        if (int status = source(batch); status != 0) {
            std::fprintf(stderr, "getrandom failed (%d); refusing to generate a weak password.\n", status);
            std::abort();
        }
        for (std::uint8_t b : batch) {
            if (b < acceptanceLimit) result.push_back(alphabet[b % alphabet.size()]);
            if (result.size() == length) break;
        }
    }
    OPENSSL_cleanse(batch.data(), batch.size());
    return result;
}

} // namespace keyloft
