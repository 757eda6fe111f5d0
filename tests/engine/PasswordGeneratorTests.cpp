#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Keyloft/core/PasswordGenerator.h"

using keyloft::PasswordGenerator;

namespace {

// Hands out the given batches in turn and records how many were drawn and of what size.
struct ScriptedSource {
    std::vector<std::vector<std::uint8_t>> batches;
    std::vector<std::size_t> requested;

    PasswordGenerator::RandomSource source()
    {
        return [this](std::span<std::uint8_t> buffer) {
            requested.push_back(buffer.size());
            const auto& batch = batches.at(requested.size() - 1);
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = batch.at(i);
            return 0;
        };
    }
};

TEST(PasswordGenerator, AlphabetHas69UnambiguousCharacters)
{
    const std::string_view alphabet = PasswordGenerator::alphabet;
    EXPECT_EQ(alphabet, "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+");
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 69u);
    EXPECT_EQ(PasswordGenerator::acceptanceLimit, 256u - 256u % 69u);
}

TEST(PasswordGenerator, SystemPasswordsHaveTheLengthAndAlphabet)
{
    const std::string_view alphabet = PasswordGenerator::alphabet;
    std::set<char> seen;
    for (std::size_t length : {1u, 20u, 64u, 300u}) {
        const std::string password = PasswordGenerator::generatePassword(length);
        EXPECT_EQ(password.size(), length);
        for (char c : password) {
            EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
            EXPECT_EQ(std::string_view("lIO01").find(c), std::string_view::npos) << c;
            seen.insert(c);
        }
    }
    // 385 draws from 69 characters: a generator stuck on a few would show here.
    EXPECT_GT(seen.size(), 50u);
    EXPECT_NE(PasswordGenerator::generatePassword(20), PasswordGenerator::generatePassword(20));
}

TEST(PasswordGenerator, ByteMapping)
{
    struct Case {
        std::uint8_t byte;
        char expected;
    };
    for (const Case c :
         {Case{0, 'a'}, Case{1, 'b'}, Case{68, '+'}, Case{69, 'a'}, Case{137, '+'}, Case{138, 'a'}, Case{206, '+'}}) {
        ScriptedSource scripted{{{c.byte}}, {}};
        EXPECT_EQ(PasswordGenerator::generatePassword(1, scripted.source()), std::string(1, c.expected)) << int(c.byte);
    }
}

TEST(PasswordGenerator, BytesFrom207AreSkippedAndAnotherBatchIsDrawn)
{
    ScriptedSource scripted{{{207, 255, 230, 211}, {3, 207, 4, 5}, {6, 0, 0, 0}}, {}};
    EXPECT_EQ(PasswordGenerator::generatePassword(4, scripted.source()), "defg");
    EXPECT_EQ(scripted.requested, (std::vector<std::size_t>{4, 4, 4}));
}

TEST(PasswordGenerator, StopsAsSoonAsTheLengthIsReached)
{
    ScriptedSource scripted{{{0, 1, 2}}, {}};
    EXPECT_EQ(PasswordGenerator::generatePassword(3, scripted.source()), "abc");
    EXPECT_EQ(scripted.requested.size(), 1u);
}

TEST(PasswordGenerator, ZeroLengthIsEmpty)
{
    ScriptedSource scripted{{{}}, {}};
    EXPECT_EQ(PasswordGenerator::generatePassword(0, scripted.source()), "");
    EXPECT_EQ(PasswordGenerator::generatePassword(0), "");
}

TEST(PasswordGeneratorDeathTest, AFailedDrawStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PasswordGenerator::RandomSource failing = [](std::span<std::uint8_t> buffer) {
        for (auto& b : buffer)
            b = 0;
        return -25;
    };
    EXPECT_DEATH(PasswordGenerator::generatePassword(20, failing),
                 "getrandom failed \\(-25\\); refusing to generate a weak password\\.");
}

} // namespace
