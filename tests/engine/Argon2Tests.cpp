#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <argon2.h>

#include "KDBX/container/KDBXFile.h"
#include "KDBX/container/VariantDictionary.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/crypto/Argon2.h"
#include "TestSupport.h"

using kdbx::Argon2;
using kdbx::Bytes;
using kdbx::KDBXError;
using kdbx::KDBXKDF;
using kdbx::VariantDictionary;
using testsupport::errorOf;
using testsupport::hex;
using VD = VariantDictionary;

namespace {

KDBXError libraryError(int code)
{
    return KDBXError::argon2Failure(code, argon2_error_message(code));
}

const Bytes compositeKey = hex("5f1d2a3b4c5d6e7f8091a2b3c4d5e6f7 0718293a4b5c6d7e8f90a1b2c3d4e5f6");
const Bytes salt = hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

// Small, valid KDBX parameters; each case overrides or drops some of them.
struct Parameters {
    std::map<std::string, VD::Value> values = {
        {"M", VD::UInt64{64 * 1024}}, {"I", VD::UInt32{2}},   {"P", VD::UInt32{1}},
        {"V", VD::UInt32{0x13}},      {"S", VD::Value{salt}},
    };

    Parameters& with(const std::string& key, VD::Value value)
    {
        values.insert_or_assign(key, std::move(value));
        return *this;
    }
    Parameters& without(const std::string& key)
    {
        values.erase(key);
        return *this;
    }
    VD dictionary() const
    {
        VD d;
        for (const auto& [key, value] : values)
            d.set(key, value);
        return d;
    }
    Bytes derive(KDBXKDF kdf = KDBXKDF::argon2d) const
    {
        return Argon2::deriveKey(kdbx::KDBXFile::argon2Parameters(dictionary(), kdf), compositeKey);
    }
};

// The library's own one-shot API, with no context or allocator of ours.
Bytes plainArgon2(argon2_type type, std::uint32_t version, std::uint32_t iterations, std::uint32_t memoryKiB,
                  std::uint32_t parallelism)
{
    Bytes out(32);
    EXPECT_EQ(argon2_hash(iterations, memoryKiB, parallelism, compositeKey.data(), compositeKey.size(), salt.data(),
                          salt.size(), out.data(), out.size(), nullptr, 0, type, version),
              ARGON2_OK);
    return out;
}

TEST(Argon2, MatchesRFC9106Vectors)
{
    // RFC 9106 section 5: 32 KiB, 3 passes, 4 lanes, version 0x13, with secret and associated data.
    const Bytes password(32, 0x01);
    const Bytes rfcSalt(16, 0x02);
    const Bytes secret(8, 0x03);
    const Bytes associated(12, 0x04);
    struct Case {
        Argon2::Variant variant;
        Bytes tag;
    };
    const std::vector<Case> cases = {
        {Argon2::Variant::d, hex("512b391b6f1162975371d30919734294 f868e3be3984f3c1a13a4db9fabe4acb")},
        {Argon2::Variant::i, hex("c814d9d1dc7f37aa13f0d77f2494bda1 c8de6b016dd388d29952a4c4672b6ce8")},
        {Argon2::Variant::id, hex("0d640df58d78766c08c037a34a8b53c9 d01ef0452d75b65eb52520e96b01e659")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        EXPECT_EQ(Argon2::hash(password, rfcSalt, secret, associated, c.variant, 0x13, 3, 32, 4, 32), c.tag);
    }
}

TEST(Argon2, HashReportsLibraryFaultsWithCodeAndText)
{
    const Bytes shortSalt(7, 0x02);
    EXPECT_EQ(errorOf([&] { Argon2::hash(compositeKey, shortSalt, {}, {}, Argon2::Variant::id, 0x13, 1, 64, 1, 32); }),
              KDBXError::argon2Failure(ARGON2_SALT_TOO_SHORT, "Salt is too short"));
    EXPECT_EQ(errorOf([&] { Argon2::hash(compositeKey, salt, {}, {}, Argon2::Variant::id, 0x13, 1, 64, 1, 0); }),
              libraryError(ARGON2_OUTPUT_TOO_SHORT));
    EXPECT_EQ(errorOf([&] { Argon2::hash(compositeKey, salt, {}, {}, Argon2::Variant::id, 0x13, 0, 64, 1, 32); }),
              libraryError(ARGON2_TIME_TOO_SMALL));
}

TEST(Argon2, DeriveKeyFollowsTheVariantAndMatchesThePlainLibrary)
{
    const Parameters p;
    const Bytes d = p.derive(KDBXKDF::argon2d);
    const Bytes id = p.derive(KDBXKDF::argon2id);
    EXPECT_EQ(d, plainArgon2(Argon2_d, 0x13, 2, 64, 1));
    EXPECT_EQ(id, plainArgon2(Argon2_id, 0x13, 2, 64, 1));
    EXPECT_NE(d, id);
}

TEST(Argon2, DeriveKeyReportsTheFirstFaultInReadingOrder)
{
    const std::uint64_t tooLarge = std::uint64_t{1} << 42;
    struct Case {
        std::string name;
        Parameters parameters;
        KDBXError expected;
    };
    const std::vector<Case> cases = {
        {"missing M", Parameters().without("M").without("S"),
         KDBXError::malformedHeader("KDF parameter 'M' is missing or not an integer.")},
        {"M as text", Parameters().with("M", std::string("65536")),
         KDBXError::malformedHeader("KDF parameter 'M' is missing or not an integer.")},
        {"M 1023 before missing S", Parameters().with("M", VD::UInt64{1023}).without("S"),
         KDBXError::malformedHeader("Argon2 memory parameter (1023 bytes) is too small.")},
        {"M 0", Parameters().with("M", VD::UInt32{0}),
         KDBXError::malformedHeader("Argon2 memory parameter (0 bytes) is too small.")},
        {"missing S before missing V", Parameters().without("S").without("V"),
         KDBXError::malformedHeader("KDF parameter 'S' is missing or not a byte array.")},
        {"S as text", Parameters().with("S", std::string("salt")),
         KDBXError::malformedHeader("KDF parameter 'S' is missing or not a byte array.")},
        {"missing V before missing I", Parameters().without("V").without("I"),
         KDBXError::malformedHeader("KDF parameter 'V' is missing or not an integer.")},
        {"V beyond 32 bits", Parameters().with("V", VD::UInt64{std::uint64_t{1} << 33}),
         KDBXError::malformedHeader("KDF parameter 'V' (8589934592) exceeds UInt32.")},
        {"missing I before too-large M", Parameters().without("I").with("M", VD::UInt64{tooLarge}),
         KDBXError::malformedHeader("KDF parameter 'I' is missing or not an integer.")},
        {"too-large M before missing P", Parameters().with("M", VD::UInt64{tooLarge}).without("P"),
         KDBXError::malformedHeader("Argon2 memory parameter (4398046511104 bytes) is too large.")},
        {"missing P", Parameters().without("P"),
         KDBXError::malformedHeader("KDF parameter 'P' is missing or not an integer.")},
        {"M 1024 reaches the library", Parameters().with("M", VD::UInt64{1024}),
         KDBXError::argon2Failure(-14, "Memory cost is too small")},
        {"M 1536 is 1 KiB", Parameters().with("M", VD::UInt64{1536}),
         KDBXError::argon2Failure(-14, "Memory cost is too small")},
        {"short salt", Parameters().with("S", Bytes(4, 0x01)), libraryError(ARGON2_SALT_TOO_SHORT)},
        {"zero lanes", Parameters().with("P", VD::UInt32{0}), libraryError(ARGON2_LANES_TOO_FEW)},
        {"zero iterations", Parameters().with("I", VD::UInt32{0}), libraryError(ARGON2_TIME_TOO_SMALL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KDBXError error = errorOf([&] { c.parameters.derive(); });
        EXPECT_EQ(error, c.expected) << error.description();
    }
}

TEST(Argon2, MemoryIsPassedInWholeKiBWithTheRemainderDropped)
{
    // 66559 bytes is 64.999 KiB: truncated to 64, not rounded to 65.
    const Bytes truncated = Parameters().with("M", VD::UInt64{66559}).derive();
    EXPECT_EQ(truncated, plainArgon2(Argon2_d, 0x13, 2, 64, 1));
    EXPECT_EQ(Parameters().with("M", VD::UInt64{66560}).derive(), plainArgon2(Argon2_d, 0x13, 2, 65, 1));
    EXPECT_NE(truncated, Parameters().with("M", VD::UInt64{66560}).derive());
}

TEST(Argon2, SecretAndAssociatedDataCountOnlyAsNonEmptyByteArrays)
{
    const Bytes plain = Parameters().derive();
    const struct {
        std::string name;
        Parameters parameters;
    } ignored[] = {
        {"K as number", Parameters().with("K", VD::UInt32{5})},
        {"K as text", Parameters().with("K", std::string("secret"))},
        {"K empty", Parameters().with("K", Bytes{})},
        {"A as number", Parameters().with("A", VD::Int64{-1})},
        {"A empty", Parameters().with("A", Bytes{})},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parameters.derive(), plain);
    }

    const Bytes secret = hex("0102030405060708");
    const Bytes associated = hex("aabbccdd");
    const Bytes both = Parameters().with("K", secret).with("A", associated).derive();
    EXPECT_EQ(both, Argon2::hash(compositeKey, salt, secret, associated, Argon2::Variant::d, 0x13, 2, 64, 1, 32));
    EXPECT_NE(both, plain);
    EXPECT_NE(Parameters().with("K", secret).derive(), Parameters().with("A", secret).derive());
}

TEST(Argon2, AcceptsAnyFittingIntegerTypeAndVersion10)
{
    EXPECT_EQ(Parameters().with("P", VD::UInt64{2}).derive(), plainArgon2(Argon2_d, 0x13, 2, 64, 2));
    EXPECT_EQ(Parameters().with("I", VD::Int32{3}).with("M", VD::Int64{128 * 1024}).derive(),
              plainArgon2(Argon2_d, 0x13, 3, 128, 1));

    const Bytes v10 = Parameters().with("V", VD::UInt32{0x10}).derive();
    EXPECT_EQ(v10, plainArgon2(Argon2_d, 0x10, 2, 64, 1));
    EXPECT_NE(v10, Parameters().derive());
}

TEST(Argon2, MemoryBeyondTheMachineFailsCleanly)
{
    // 1 TiB: Linux would overcommit it and kill the process on first touch.
    const auto parameters = Parameters().with("M", VD::UInt64{std::uint64_t{1} << 40}).with("I", VD::UInt32{1});
    for (KDBXKDF kdf : {KDBXKDF::argon2d, KDBXKDF::argon2id}) {
        EXPECT_EQ(errorOf([&] { parameters.derive(kdf); }), libraryError(ARGON2_MEMORY_ALLOCATION_ERROR));
    }
    // The largest value the format lets through: 4 TiB less 1 KiB.
    EXPECT_EQ(errorOf([&] { Parameters().with("M", VD::UInt64{(std::uint64_t{1} << 42) - 1024}).derive(); }),
              libraryError(ARGON2_MEMORY_ALLOCATION_ERROR));
}

} // namespace
