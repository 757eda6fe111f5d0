/*
 * Checks that KDBXTime turns timestamp text into instants and back, in two forms: base64 of an
 * eight-byte count of seconds from 1 January of year 1, and ISO 8601 text. Table-driven tests pass
 * text to the parser or instants to the formatter, then compare against values built by the
 * helpers at the top. Failures are compared as complete error descriptions, so a change of wording
 * breaks these tests too. Other tests cover the ends of the 64-bit microsecond range, round trips
 * through both forms and the current clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/document/KDBXTime.h"

using kdbx::KDBXError;
using kdbx::KDBXTime;
using namespace std::chrono;

namespace {

// Expected instants come from the standard library's calendar, not from the
// code under test.
KDBXTime::TimePoint utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, std::int64_t us = 0)
{
    // The date must exist, because this conversion does not reject a bad one. Switching to
    // TimePoint before adding the time of day keeps the sum in the precision the tests compare.
    return KDBXTime::TimePoint{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}

// Builds the KDBX 4 text independently of KDBXTime::format: eight bytes, lowest first. The cast to
// unsigned makes negative counts shift as two's complement, so -1 becomes eight 0xFF bytes.
std::string base64OfSeconds(std::int64_t value)
{
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return kdbx::Encoding::base64(bytes);
}

// The error's description, or "parsed" when the text parses.
std::string parseFailure(const std::string& text)
{
    // Only KDBXError is turned into text; another exception type would escape and fail the test.
    // Returning "parsed" makes wrongly accepted text show up as a plain mismatch.
    try {
        KDBXTime::parse(text);
        return "parsed";
    } catch (const KDBXError& e) {
        return e.description();
    }
}

std::string malformed(const std::string& quoted)
{
    return "The database XML is malformed: could not parse the timestamp '" + quoted + "'.";
}

struct ParseCase {
    const char* name;
    std::string text;
    KDBXTime::TimePoint expected;
};

TEST(KDBXTimeTests, ParsesBothFormsAndVariants)
{
    // Empty or blank text yields the reference date rather than an error. Offsets are subtracted
    // to reach UTC: 01:30 at +01:30 is 00:00, while 23:00 at -02:00 on 29 February is 01:00 on 1
    // March. Fraction digits past the sixth are cut, not rounded.
    const ParseCase cases[] = {
        {"eight zero bytes", "AAAAAAAAAAA=", utc(1, 1, 1)},
        {"2024 in KDBX 4 form", "gPcj3Q4AAAA=", utc(2024, 1, 1)},
        {"minus one second", "//////////8=", utc(1, 1, 1) - seconds{1}},
        {"empty", "", utc(1, 1, 1)},
        {"blanks only", " \t  ", utc(1, 1, 1)},
        {"3.1 form in line breaks", "\r\n  2024-01-01T00:00:00Z\n", utc(2024, 1, 1)},
        {"KDBX 4 form in line breaks", "\ngPcj3Q4AAAA=\r\n", utc(2024, 1, 1)},
        {"first day", "0001-01-01T00:00:00Z", utc(1, 1, 1)},
        {"last second", "9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"leap day", "2024-02-29T12:34:56Z", utc(2024, 2, 29, 12, 34, 56)},
        {"leap day of a 400th year", "2000-02-29T00:00:00Z", utc(2000, 2, 29)},
        {"before 1970", "1969-07-20T20:17:40Z", utc(1969, 7, 20, 20, 17, 40)},
        {"milliseconds", "2024-01-01T12:00:00.700Z", utc(2024, 1, 1, 12, 0, 0, 700000)},
        {"one fraction digit", "2024-01-01T12:00:00.5Z", utc(2024, 1, 1, 12, 0, 0, 500000)},
        {"nanoseconds truncated", "2024-01-01T12:00:00.123456789Z", utc(2024, 1, 1, 12, 0, 0, 123456)},
        {"positive offset", "2024-01-01T01:30:00+01:30", utc(2024, 1, 1)},
        {"negative offset across a year", "2023-12-31T23:00:00-01:00", utc(2024, 1, 1)},
        {"offset with fraction", "2024-03-01T00:00:00.250+00:00", utc(2024, 3, 1, 0, 0, 0, 250000)},
        {"offset across a leap day", "2024-02-29T23:00:00-02:00", utc(2024, 3, 1, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KDBXTime::parse(c.text), c.expected);
    }
}

TEST(KDBXTimeTests, RejectsMalformedTextQuotingTheTrimmedText)
{
    // Each pair holds the input and the text the error must quote; they differ only where
    // surrounding blanks are trimmed. 1900 is no leap year, being divisible by 100 but not by 400,
    // unlike 2000 in the accepted cases.
    const std::pair<std::string, std::string> cases[] = {
        {"hello", "hello"},
        {"  hello\n", "hello"},
        {"AAAAAAAAAA==", "AAAAAAAAAA=="}, // base64 of 7 bytes falls through to the 3.1 parser
        {"AAAAAAAAAAAA", "AAAAAAAAAAAA"}, // and so does 9 bytes
        {"2023-02-29T00:00:00Z", "2023-02-29T00:00:00Z"},
        {"1900-02-29T00:00:00Z", "1900-02-29T00:00:00Z"},
        {"2024-04-31T00:00:00Z", "2024-04-31T00:00:00Z"},
        {"2024-00-10T00:00:00Z", "2024-00-10T00:00:00Z"},
        {"2024-13-01T00:00:00Z", "2024-13-01T00:00:00Z"},
        {"2024-01-00T00:00:00Z", "2024-01-00T00:00:00Z"},
        {"2024-01-01T24:00:00Z", "2024-01-01T24:00:00Z"},
        {"2024-01-01T00:60:00Z", "2024-01-01T00:60:00Z"},
        {"2024-01-01T00:00:60Z", "2024-01-01T00:00:60Z"},
        {"2024-01-01T00:00:00", "2024-01-01T00:00:00"},
        {"2024-01-01 00:00:00Z", "2024-01-01 00:00:00Z"},
        {"2024-1-01T00:00:00Z", "2024-1-01T00:00:00Z"},
        {"2024-01-01T00:00:00Zx", "2024-01-01T00:00:00Zx"},
        {"2024-01-01T00:00:00.Z", "2024-01-01T00:00:00.Z"},
        {"2024-01-01T00:00:00+0100", "2024-01-01T00:00:00+0100"},
        {"2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+24:00"},
        {"2024-01-01", "2024-01-01"},
    };
    for (const auto& [text, quoted] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseFailure(text), malformed(quoted));
    }
}

TEST(KDBXTimeTests, SecondsBeyondTheMicrosecondRangeFailInsteadOfOverflowing)
{
    // The largest and smallest second counts whose instant still fits.
    const std::int64_t last = INT64_MAX / 1'000'000 + KDBXTime::referenceOffsetSeconds;
    // Division truncates toward zero, so both limits stay inside the range: 9223372036854 seconds
    // either side of 1970. Adding the offset moves the count from 1970 to the year 1 origin used
    // by the KDBX 4 form.
    const std::int64_t first = INT64_MIN / 1'000'000 + KDBXTime::referenceOffsetSeconds;
    EXPECT_EQ(KDBXTime::format(KDBXTime::parse(base64OfSeconds(last)), true), base64OfSeconds(last));
    EXPECT_EQ(KDBXTime::format(KDBXTime::parse(base64OfSeconds(first)), true), base64OfSeconds(first));

    // One second past either limit overflows when scaled to microseconds. INT64_MIN would already
    // overflow when the offset is subtracted, so the range has to be checked before any
    // arithmetic.
    for (std::int64_t value : {last + 1, first - 1, INT64_MAX, INT64_MIN}) {
        const std::string text = base64OfSeconds(value);
        SCOPED_TRACE(text);
        EXPECT_EQ(parseFailure(text), malformed(text));
    }
}

struct FormatCase {
    const char* name;
    KDBXTime::TimePoint time;
    std::string kdbx4;
    std::string iso;
};

// The two forms treat fractions differently. KDBX 4 rounds to the nearest second, with halves
// going away from the reference date, so -0.5 s becomes -1 and -0.499999 s becomes 0. ISO text
// floors, so both print as 23:59:59 of the day before. Flooring also matters just before 1970,
// where cutting toward zero would print midnight instead.
TEST(KDBXTimeTests, FormatsRoundingKDBX4AndFlooringISO)
{
    const auto noon = utc(2024, 1, 1, 12);
    const FormatCase cases[] = {
        {"2024", utc(2024, 1, 1), "gPcj3Q4AAAA=", "2024-01-01T00:00:00Z"},
        {"0.7 s rounds up, 3.1 drops it", noon + milliseconds{700}, "QaAk3Q4AAAA=", "2024-01-01T12:00:00Z"},
        {"half rounds up", noon + milliseconds{500}, "QaAk3Q4AAAA=", "2024-01-01T12:00:00Z"},
        {"just under half rounds down", noon + microseconds{499999}, base64OfSeconds(63839707200),
         "2024-01-01T12:00:00Z"},
        {"reference date", utc(1, 1, 1), "AAAAAAAAAAA=", "0001-01-01T00:00:00Z"},
        {"half before the reference date goes away from zero", utc(1, 1, 1) - milliseconds{500},
         "//////////8=", "0000-12-31T23:59:59Z"},
        {"just under half before the reference date", utc(1, 1, 1) - microseconds{499999},
         "AAAAAAAAAAA=", "0000-12-31T23:59:59Z"},
        {"fraction before 1970 floors to the earlier second", utc(1970, 1, 1) - milliseconds{300},
         base64OfSeconds(KDBXTime::referenceOffsetSeconds), "1969-12-31T23:59:59Z"},
        {"last second", utc(9999, 12, 31, 23, 59, 59), "fziGd0kAAAA=", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KDBXTime::format(c.time, true), c.kdbx4);
        // With false, format must agree with iso8601 for the same instant.
        EXPECT_EQ(KDBXTime::format(c.time, false), c.iso);
        EXPECT_EQ(KDBXTime::iso8601(c.time), c.iso);
    }
}

// Only whole seconds survive, since neither written form keeps a fraction.
TEST(KDBXTimeTests, WholeSecondsRoundTripThroughBothForms)
{
    for (const char* iso :
         {"0001-01-01T00:00:00Z", "0001-03-01T00:00:00Z", "1600-02-29T23:59:59Z", "1969-12-31T23:59:59Z",
          "1970-01-01T00:00:00Z", "2038-01-19T03:14:08Z", "2100-03-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        SCOPED_TRACE(iso);
        const auto time = KDBXTime::parse(iso);
        EXPECT_EQ(KDBXTime::iso8601(time), iso);
        const auto kdbx4 = KDBXTime::format(time, true);
        // Eight bytes always encode to twelve base64 characters, padding included.
        EXPECT_EQ(kdbx4.size(), 12u);
        EXPECT_EQ(KDBXTime::parse(kdbx4), time);
    }
}

TEST(KDBXTimeTests, ReferenceDateAndClock)
{
    EXPECT_EQ(KDBXTime::referenceDate(), utc(1, 1, 1));
    // Floored because now() may carry only microseconds: a finer reading taken within the same
    // microsecond could otherwise compare as later. The checks assume the system clock is not set
    // back between the calls.
    const auto before = floor<microseconds>(system_clock::now());
    const auto now = KDBXTime::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, system_clock::now());
}

} // namespace
