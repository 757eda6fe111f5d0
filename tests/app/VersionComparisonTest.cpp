/*
 * Checks keyloft::isNewerVersion against a table of version pairs, where the expected value says
 * whether the first version is strictly newer than the second.
 */
#include <gtest/gtest.h>

#include "Keyloft/core/VersionComparison.h"

namespace {

TEST(VersionComparison, ComparesNumericComponentsInOrder)
{
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Pairs given in both orders, such as "1.2" and "1.2.0", show that a missing component equals
    // 0. "1.10" beats "1.8" because components compare as numbers.
    const Case cases[] = {
        {"1.10", "1.8", true},
        {"1.8", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"1.2.0-beta", "1.2.0", false},
        {"1..2", "1.2", false},
        {"1.2", "1..2", false},
        {"1.2b", "1.2", false},
        {"1.3b", "1.2", true},
        {"beta", "0", false},
        {"1.beta", "1", false},
        {"2", "1.99.99", true},
        {"", "0.0", false},
        {"0.1", "", true},
        {"9223372036854775807", "9223372036854775806", true},
        {"99999999999999999999", "1", false}, // too large for 64 bits: counts as 0
        {"1.0", "99999999999999999999", true},
        {".1.", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyloft::isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

} // namespace
