/*
 * Fills buffers from getrandom(), looping until every requested byte has arrived, and aborts on
 * errors other than an interruption.
 */
#include "KDBX/core/SecureRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

namespace kdbx {

void SecureRandom::fill(std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(out + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "getrandom failed with status %d; refusing to continue with weak randomness.\n",
                         errno);
            std::abort();
        }
        // The kernel may return fewer bytes than asked: for 300 wanted and 256 received, the next
        // call asks for 44.
        done += static_cast<std::size_t>(got);
    }
}

Bytes SecureRandom::bytes(std::size_t count)
{
    Bytes out(count);
    if (count > 0) fill(out.data(), count);
    return out;
}

} // namespace kdbx
