/*
 * Checks one-time passwords from raw seed to entry field. The first tests compare codes with the
 * RFC 4226 and RFC 6238 values, then check digit counts, window arithmetic and Base32 decoding by
 * hand-worked cases. The later ones go through entry fields: `fromFields` reads either an `otp`
 * URI or the `TimeOtp-` fields into a generator, `store` writes a secret back, and `remove` clears
 * it. Most cases reuse the RFC seeds at time 59, so a decoding or parameter mistake shows up as a
 * different known code. The last test adds an entry to a database and checks which of its fields
 * become protected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseFixtures.h"
#include "Keyloft/core/OneTimePassword.h"

using keyloft::OneTimePassword;
using Algorithm = OneTimePassword::Algorithm;
using Fields = OneTimePassword::Fields;

namespace {

// The RFC 6238 seeds: ASCII digits repeated to the hash's output length.
const std::string sha1Seed = "12345678901234567890";
const std::string sha256Seed = "12345678901234567890123456789012";
const std::string sha512Seed = "1234567890123456789012345678901234567890123456789012345678901234";

// The seed goes in as raw bytes, not as Base32 text. Eight digits is the default because the RFC
// 6238 table lists eight-digit codes; tests against the RFC 4226 values pass 6.
OneTimePassword generator(const std::string& seed, Algorithm algorithm, int digits = 8, std::uint64_t period = 30)
{
    return OneTimePassword(kdbx::toBytes(seed), algorithm, digits, period);
}

// Copies the code into its own string before the statement ends, because the view refers to the
// result of `codeAt`, which is a temporary.
std::string code(const OneTimePassword& otp, std::int64_t time)
{
    return std::string(otp.codeAt(time).view());
}

// Builds the field map a test entry would hold. A name given twice keeps its last value.
Fields fields(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    Fields out;
    for (auto& [name, value] : pairs)
        out[name] = kdbx::SecureString(value);
    return out;
}

} // namespace

TEST(OneTimePassword, RFC4226HOTPValues)
{
    // The position in the list is the counter, so the first value belongs to counter 0 and the
    // last to counter 9.
    const std::vector<std::string> expected = {"755224", "287082", "359152", "969429", "338314",
                                               "254676", "287922", "162583", "399871", "520489"};
    auto otp = generator(sha1Seed, Algorithm::SHA1, 6);
    for (std::uint64_t counter = 0; counter < expected.size(); ++counter) {
        EXPECT_EQ(std::string(otp.hotp(counter).view()), expected[counter]) << "counter " << counter;
    }
}

TEST(OneTimePassword, RFC6238TOTPValues)
{
    struct Case {
        std::int64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Time 59 with a 30 s period is counter 1, so the first SHA-1 code ends in 287082, the RFC
    // 4226 value for that counter. The last time, 20000000000, does not fit in 32 bits and so
    // fails if the time is narrowed on its way to the counter.
    const Case cases[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    // Each hash has its own seed of 20, 32 or 64 bytes. Using one seed for all three would match
    // only that seed's own column.
    auto sha1 = generator(sha1Seed, Algorithm::SHA1);
    auto sha256 = generator(sha256Seed, Algorithm::SHA256);
    auto sha512 = generator(sha512Seed, Algorithm::SHA512);
    for (const auto& c : cases) {
        EXPECT_EQ(code(sha1, c.time), c.sha1) << c.time;
        EXPECT_EQ(code(sha256, c.time), c.sha256) << c.time;
        EXPECT_EQ(code(sha512, c.time), c.sha512) << c.time;
    }
}

TEST(OneTimePassword, DigitsPeriodAndWindowEdges)
{
    // Fewer digits keep the low ones of the same value: 94287082 -> 287082 / 4287082.
    EXPECT_EQ(code(generator(sha1Seed, Algorithm::SHA1, 6), 59), "287082");
    EXPECT_EQ(code(generator(sha1Seed, Algorithm::SHA1, 7), 59), "4287082");
    // Leading zeros are kept.
    EXPECT_EQ(code(generator(sha1Seed, Algorithm::SHA1, 8), 1111111109), "07081804");

    // Windows start on multiples of the period: 29 / 30 gives counter 0 and 30 / 30 gives 1. The
    // first second of a window has the full 30 s left, never 0, and second 59 has 30 - 59 % 30 = 1
    // left.
    auto otp = generator(sha1Seed, Algorithm::SHA1, 8, 30);
    EXPECT_EQ(otp.counterAt(29), 0u);
    EXPECT_EQ(otp.counterAt(30), 1u);
    EXPECT_EQ(otp.secondsRemaining(30), 30u);
    EXPECT_EQ(otp.secondsRemaining(59), 1u);
    // A time before the epoch belongs to counter 0 and must not wrap round to a huge unsigned
    // counter.
    EXPECT_EQ(otp.counterAt(-5), 0u);

    // A 60 s period at 60 s is counter 1, as a 30 s period at 59 s.
    auto minute = generator(sha1Seed, Algorithm::SHA1, 8, 60);
    EXPECT_EQ(code(minute, 60), code(otp, 59));
    // 61 is one second into the second window, so 60 - 61 % 60 = 59 remain.
    EXPECT_EQ(minute.secondsRemaining(61), 59u);
    // With a period of one second the counter equals the time, so time 3 gives the RFC 4226 value
    // for counter 3.
    auto oneSecond = generator(sha1Seed, Algorithm::SHA1, 6, 1);
    EXPECT_EQ(code(oneSecond, 3), "969429");
}

TEST(OneTimePassword, Base32)
{
    struct Case {
        const char* text;
        const char* bytes;
    };
    // RFC 4648's vectors, then lower case, blanks and missing padding.
    const Case cases[] = {
        {"MY======", "f"},
        {"MZXQ====", "fo"},
        {"MZXW6===", "foo"},
        {"MZXW6YQ=", "foob"},
        {"MZXW6YTB", "fooba"},
        {"MZXW6YTBOI======", "foobar"},
        {"mzxw6ytboi", "foobar"},
        {"MZXW 6YTB OI", "foobar"},
        {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "12345678901234567890"},
    };
    // The assertion has to stop the test on a failed decode, since the next line dereferences the
    // result.
    for (const auto& c : cases) {
        auto decoded = OneTimePassword::decodeBase32(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
    }
    // The empty string and bare padding hold no data, and `1`, `*` and `Ä` are outside the
    // alphabet of A-Z and 2-7. The short ones have impossible lengths: 1, 3 or 6 characters carry
    // 5, 15 or 30 bits, which leaves five or more bits over after the last whole byte, so the
    // final character could not have come from an encoder.
    for (const char* bad : {"", "====", "MZXW6YT1", "M", "MZX", "MZXW6Y", "MZ*W6YTB", "Ä"}) {
        EXPECT_FALSE(OneTimePassword::decodeBase32(bad)) << bad;
    }
    // Encoding leaves the padding out: 6 bytes are 48 bits, which take 10 characters with no `=`
    // after them.
    EXPECT_EQ(std::string(OneTimePassword::encodeBase32(kdbx::toBytes("foobar")).view()), "MZXW6YTBOI");
}

TEST(OneTimePassword, BothStorageFormsGiveTheSameCode)
{
    struct Case {
        const char* name;
        Fields fields;
        OneTimePassword::Form form;
        const char* codeAt59;
    };
    // The Base32 form of the 20-byte SHA-1 seed. Every case built on it must therefore give
    // 94287082 at time 59 with eight digits, or its low six digits, 287082, by default.
    const char* base32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    // Parameters that are absent default to SHA-1, 30 s and six digits. The scheme, the type and
    // the algorithm name of a URI match in any letter case, and `%3D` is decoded to `=` before the
    // Base32 is read. Hex may contain blanks. With a period of 60, time 59 is still counter 0,
    // hence 755224, the first RFC 4226 value.
    const Case cases[] = {
        {"uri",
         fields({{"otp", "otpauth://totp/Site:me?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&issuer=Site"}}),
         OneTimePassword::Form::URI, "94287082"},
        {"uri defaults", fields({{"otp", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}),
         OneTimePassword::Form::URI, "287082"},
        {"uri all parameters",
         fields({{"otp", "OTPAUTH://TOTP/x?algorithm=sha256&period=30&digits=8&secret="
                         "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA%3D%3D%3D%3D"}}),
         OneTimePassword::Form::URI, "46119246"},
        {"keepass base32", fields({{"TimeOtp-Secret-Base32", base32}, {"TimeOtp-Length", "8"}}),
         OneTimePassword::Form::KeePass, "94287082"},
        {"keepass hex",
         fields({{"TimeOtp-Secret-Hex", "31323334353637383930 31323334353637383930"}, {"TimeOtp-Length", "8"}}),
         OneTimePassword::Form::KeePass, "94287082"},
        {"keepass text", fields({{"TimeOtp-Secret", "12345678901234567890"}, {"TimeOtp-Length", "8"}}),
         OneTimePassword::Form::KeePass, "94287082"},
        {"keepass base64", fields({{"TimeOtp-Secret-Base64", "MTKlGAZ3Fxn1QOGcFcD3Esf1MCO="}}),
         OneTimePassword::Form::KeePass, "287082"},
        {"keepass sha512",
         fields({{"TimeOtp-Secret", "1234567890123456789012345678901234567890123456789012345678901234"},
                 {"TimeOtp-Length", "8"},
                 {"TimeOtp-Period", "30"},
                 {"TimeOtp-Algorithm", "HMAC-SHA-512"}}),
         OneTimePassword::Form::KeePass, "90693936"},
        {"keepass period 60", fields({{"TimeOtp-Secret", "12345678901234567890"}, {"TimeOtp-Period", "60"}}),
         OneTimePassword::Form::KeePass, "755224"},
        // The URI wins when an entry carries both.
        {"both",
         fields({{"otp", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8"},
                 {"TimeOtp-Secret", "something else"}}),
         OneTimePassword::Form::URI, "94287082"},
    };
    // The form is compared first, so a wrong choice of form is reported even when the reading is
    // invalid. The validity assertion then guards the dereference of `generator`.
    for (const auto& c : cases) {
        auto reading = OneTimePassword::fromFields(c.fields);
        EXPECT_EQ(reading.form, c.form) << c.name;
        ASSERT_TRUE(reading.valid()) << c.name;
        EXPECT_EQ(code(*reading.generator, 59), c.codeAt59) << c.name;
    }
    // Fields without any one-time password name count as not present, which differs from present
    // but invalid in the next test.
    EXPECT_FALSE(OneTimePassword::fromFields(fields({{"Pin", "1234"}})).present());
}

TEST(OneTimePassword, MalformedSecretsAreInvalidNotWrong)
{
    struct Case {
        const char* name;
        Fields fields;
    };
    // `MZXW6YTB` is a well-formed secret, so cases that use it fail for their other part. Digits
    // must be 6 to 8, so 5, 9 and 10 are refused, and a period must be positive and fit its
    // integer type. The `TimeOtp-Algorithm` field needs names such as `HMAC-SHA-256`, so the URI's
    // `SHA1` is refused there. Hex `31323` has an odd number of digits. HOTP and the steam encoder
    // are refused instead of yielding an ordinary time-based code.
    const Case cases[] = {
        {"bad base32", fields({{"otp", "otpauth://totp/x?secret=NOT*BASE32"}})},
        {"base32 with 1", fields({{"TimeOtp-Secret-Base32", "GEZDGNBVGY3TQOJ1"}})},
        {"empty uri", fields({{"otp", ""}})},
        {"empty secret", fields({{"otp", "otpauth://totp/x?secret="}})},
        {"no secret", fields({{"otp", "otpauth://totp/x?digits=6"}})},
        {"empty keepass secret", fields({{"TimeOtp-Secret", ""}})},
        {"zero period", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&period=0"}})},
        {"negative period", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&period=-30"}})},
        {"overflowing period", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&period=99999999999999999999"}})},
        {"keepass zero period", fields({{"TimeOtp-Secret", "abc"}, {"TimeOtp-Period", "0"}})},
        {"five digits", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&digits=5"}})},
        {"nine digits", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&digits=9"}})},
        {"keepass ten digits", fields({{"TimeOtp-Secret", "abc"}, {"TimeOtp-Length", "10"}})},
        {"text digits", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&digits=six"}})},
        {"unknown algorithm", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&algorithm=MD5"}})},
        {"keepass unknown algorithm", fields({{"TimeOtp-Secret", "abc"}, {"TimeOtp-Algorithm", "SHA1"}})},
        {"hotp", fields({{"otp", "otpauth://hotp/x?secret=MZXW6YTB&counter=1"}})},
        {"other scheme", fields({{"otp", "https://example.com/?secret=MZXW6YTB"}})},
        {"no query", fields({{"otp", "otpauth://totp/MZXW6YTB"}})},
        {"bad escape", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB%4"}})},
        {"steam encoder", fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB&encoder=steam"}})},
        {"bad hex", fields({{"TimeOtp-Secret-Hex", "31323"}})},
        {"bad base64", fields({{"TimeOtp-Secret-Base64", "M!IzNDU2"}})},
        {"plain text in otp", fields({{"otp", "JBSWY3DPEHPK3PXP"}})},
    };
    // Both halves matter: the entry still counts as having a one-time password, even with an empty
    // `otp` value, yet no generator may be used from it.
    for (const auto& c : cases) {
        auto reading = OneTimePassword::fromFields(c.fields);
        EXPECT_TRUE(reading.present()) << c.name;
        EXPECT_FALSE(reading.valid()) << c.name;
    }
    EXPECT_EQ(OneTimePassword::invalidSecretMessage, "Invalid one-time password secret");
}

TEST(OneTimePassword, StoreKeepsTheEntrysFormAndRemoveClearsBoth)
{
    // No secret yet: a URI in `otp`, readable back with the same code.
    Fields fresh = fields({{"Pin", "1"}});
    // A bare secret is normalised before it is stored: blanks go and letters become upper case.
    // The label is percent-encoded, so `Mail & Co` becomes `Mail%20%26%20Co`, and the default
    // period, digits and algorithm are written out.
    ASSERT_TRUE(OneTimePassword::store(fresh, " gezd gnbv gy3t qojq gezd gnbv gy3t qojq ", "Mail & Co"));
    ASSERT_EQ(fresh.count("otp"), 1u);
    EXPECT_EQ(
        std::string(fresh["otp"].view()),
        "otpauth://totp/Mail%20%26%20Co?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=30&digits=6&algorithm=SHA1");
    EXPECT_EQ(code(*OneTimePassword::fromFields(fresh).generator, 59), "287082");

    // A pasted URI is kept as written.
    Fields pasted;
    const char* uri = "otpauth://totp/Site:me?secret=MZXW6YTB&issuer=Site&period=60";
    // The label argument plays no part when the text is already a URI.
    ASSERT_TRUE(OneTimePassword::store(pasted, uri, "ignored"));
    EXPECT_EQ(std::string(pasted["otp"].view()), uri);

    // KeePass 2 fields stay KeePass 2 fields, old variants and parameters replaced.
    Fields keePass = fields({{"TimeOtp-Secret-Hex", "00"}, {"TimeOtp-Length", "8"}, {"Pin", "1"}});
    // The existing `TimeOtp-Secret-Hex` field decides the form, so the URI is taken apart into
    // fields and no `otp` is added. The URI names no digits, so the default of 6 applies and the
    // old `TimeOtp-Length` of 8 has to go; if it stayed, codes would come out with eight digits.
    // Unrelated fields such as `Pin` are kept.
    ASSERT_TRUE(OneTimePassword::store(
        keePass, "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=SHA256&period=45", "x"));
    EXPECT_EQ(keePass, fields({{"TimeOtp-Secret-Base32", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},
                               {"TimeOtp-Period", "45"},
                               {"TimeOtp-Algorithm", "HMAC-SHA-256"},
                               {"Pin", "1"}}));
    auto reading = OneTimePassword::fromFields(keePass);
    ASSERT_TRUE(reading.valid());
    EXPECT_EQ(reading.generator->algorithm(), Algorithm::SHA256);
    EXPECT_EQ(reading.generator->period(), 45u);
    EXPECT_EQ(reading.generator->digits(), 6);

    // Invalid text leaves the fields alone.
    Fields before = keePass;
    // The whole map is compared with its copy afterwards, so a store that removed old fields
    // before finding the text invalid would fail. The second text has a good secret but 12 digits,
    // outside 6 to 8.
    EXPECT_FALSE(OneTimePassword::store(keePass, "not base32!", "x"));
    EXPECT_FALSE(OneTimePassword::store(keePass, "otpauth://totp/x?secret=MZXW6YTB&digits=12", "x"));
    EXPECT_EQ(keePass, before);

    // Removal goes by field name, not by validity: `x` is no usable URI and is removed all the
    // same, together with the parameter field `TimeOtp-Length`.
    Fields both = fields({{"otp", "x"}, {"TimeOtp-Secret", "y"}, {"TimeOtp-Length", "8"}, {"Pin", "1"}});
    OneTimePassword::remove(both);
    EXPECT_EQ(both, fields({{"Pin", "1"}}));
}

TEST(OneTimePassword, NewSecretFieldsAreProtectedInTheFile)
{
    auto db = testsupport::load(testsupport::database(""));
    kdbx::KDBXEntry entry;
    entry.title = "Site";
    entry.customFields = fields({{"otp", "otpauth://totp/x?secret=MZXW6YTB"},
                                 {"TimeOtp-Secret-Base32", "MZXW6YTB"},
                                 {"TimeOtp-Length", "8"},
                                 {"PIN", "1"}});
    // Protection is looked up by the id of the added entry, the one the database returned.
    const auto added = db.addEntry(entry);
    auto keys = db.protectedKeys(added.id);
    // Sorting makes the comparison independent of the order in which keys are returned. Upper case
    // sorts before lower case, so `otp` comes last. `TimeOtp-Length` and `PIN` stay unprotected,
    // while `Password` is listed although the entry sets none.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Password", "TimeOtp-Secret-Base32", "otp"}));
}
