/*
 * Checks that a failed random draw ends the process with a message naming the call and its status,
 * instead of returning an unfilled buffer.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "KDBX/core/SecureRandom.h"

using namespace kdbx;

TEST(SecureRandomDeathTest, AFailingGeneratorStopsTheProcessNamingTheCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A page that may not be written: getrandom fails with EFAULT (14).
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // `mmap` reports failure with `MAP_FAILED`, not with a null pointer.
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_DEATH(SecureRandom::fill(static_cast<std::uint8_t*>(page), 16),
                 "getrandom failed with status 14; refusing to continue with weak randomness\\.");
    munmap(page, 4096);
}
