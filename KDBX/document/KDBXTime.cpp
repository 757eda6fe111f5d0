/*
 * Converts between instants, held as microseconds since 1970, and the two timestamp texts of the
 * database XML. Parsing tries eight base64 bytes first and falls back to a strict ISO-8601 reader;
 * formatting writes whichever form the caller asks for. Both ISO directions rest on the same pair
 * of calendar functions, which turn dates into day numbers and back. Division rounds down
 * throughout, so instants before 1970 work like later ones.
 */
#include "KDBX/document/KDBXTime.h"

#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

using std::int64_t;

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Seconds since 1970 whose microsecond count still fits in int64.
constexpr int64_t kMinUnixSeconds = std::numeric_limits<int64_t>::min() / kMicrosPerSecond;
constexpr int64_t kMaxUnixSeconds = std::numeric_limits<int64_t>::max() / kMicrosPerSecond;

// Rounds towards minus infinity where plain division rounds towards zero. floorDiv(-1, 86400)
// gives -1, so one second before 1970 falls on day -1 and not on day 0.
constexpr int64_t floorDiv(int64_t a, int64_t b) noexcept
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Proleptic Gregorian calendar, counted in 400-year cycles of 146097 days
// that start on 1 March so the leap day falls at the end of each year.
constexpr int64_t daysFromCivil(int64_t y, int m, int d) noexcept
{
    // January and February count as months 10 and 11 of the year before: 2000-02-29 becomes year
    // 1999, month 11.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t monthFromMarch = m > 2 ? m - 3 : m + 9;
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May, 337 for February. 29 February is therefore day 337 + 28 = 365.
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468; // 719468 days from 0000-03-01 to 1970-01-01
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

// The inverse of daysFromCivil, with the same shifted year that starts in March. Negative day
// numbers are fine, since the era is rounded down.
constexpr Civil civilFromDays(int64_t days) noexcept
{
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far so that dividing by 365 gives the year. On the last
    // day of an era, 146096 - 100 + 4 - 1 = 145999, which yields 399; without the last term it
    // would yield 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February go back to the calendar year they were taken from in the shifted count.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// These checks run at build time and tie the calendar arithmetic to the header's reference offset,
// so a slip in either stops the build.
static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(1, 1, 1) * kSecondsPerDay == -KDBXTime::referenceOffsetSeconds);
static_assert(civilFromDays(daysFromCivil(2000, 2, 29)).day == 29);

constexpr bool isLeapYear(int64_t y) noexcept
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table unchecked.
constexpr int daysInMonth(int64_t y, int m) noexcept
{
    constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : lengths[static_cast<std::size_t>(m - 1)];
}

// Strict reader of YYYY-MM-DDTHH:MM:SS, optionally with a fraction, ending in
// Z or a +HH:MM / -HH:MM offset.
class ISOReader {
public:
    explicit ISOReader(std::string_view text) : text_(text) {}

    // Reads from left to right, each step moving pos_ past what it matched. Any mismatch gives no
    // value, and the reader is then left part-way, so an object serves for one read.
    std::optional<KDBXTime::TimePoint> read()
    {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day) ||
            !literal('T') || !number(2, hour) || !literal(':') || !number(2, minute) || !literal(':') ||
            !number(2, second)) {
            return std::nullopt;
        }
        // The month is tested before daysInMonth() uses it as an index. Hour 24 and leap second 60
        // are refused.
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
            second > 59) {
            return std::nullopt;
        }

        int64_t micros = 0;
        if (literal('.')) {
            int digits = 0;
            while (pos_ < text_.size() && isDigit(text_[pos_])) {
                // Precision beyond microseconds is dropped.
                if (digits < 6) micros = micros * 10 + (text_[pos_] - '0');
                ++digits;
                ++pos_;
            }
            if (digits == 0) return std::nullopt;
            // Scales a short fraction up to microseconds: \".5\" gives 5 with one digit, and five
            // more factors of ten make 500000.
            for (int i = digits; i < 6; ++i)
                micros *= 10;
        }

        int64_t offsetSeconds = 0;
        // A zone is required; a time without one is refused rather than taken as UTC or local.
        if (!literal('Z')) {
            if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return std::nullopt;
            const int sign = text_[pos_++] == '-' ? -1 : 1;
            int offsetHours = 0, offsetMinutes = 0;
            if (!number(2, offsetHours) || !literal(':') || !number(2, offsetMinutes) || offsetHours > 23 ||
                offsetMinutes > 59) {
                return std::nullopt;
            }
            offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        }
        // Anything left after the zone makes the whole text invalid.
        if (pos_ != text_.size()) return std::nullopt;

        // Local time minus its offset is UTC. Four-digit years keep this far from overflow.
        const int64_t seconds =
            daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
        return KDBXTime::TimePoint{std::chrono::microseconds{seconds * kMicrosPerSecond + micros}};
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Moves on only when the character matches, which lets read() probe for the optional '.' and
    // 'Z' without losing its place.
    bool literal(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Wants exactly `digits` ASCII digits, with no sign or blank. The position moves only on
    // success, but `value` may hold a partial number after a failure.
    bool number(int digits, int& value)
    {
        if (text_.size() - pos_ < static_cast<std::size_t>(digits)) return false;
        value = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(digits);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Needs at least 8 bytes, which parse() checks. They form a little-endian signed count of seconds
// since 0001-01-01; 62135596800 is therefore 1970-01-01.
std::optional<KDBXTime::TimePoint> fromKDBX4Seconds(const Bytes& bytes)
{
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < 8; ++i)
        raw |= std::uint64_t{bytes[i]} << (8 * i);
    const auto seconds = static_cast<int64_t>(raw);
    // Range check before subtracting, so neither step can overflow.
    if (seconds < kMinUnixSeconds + KDBXTime::referenceOffsetSeconds ||
        seconds > kMaxUnixSeconds + KDBXTime::referenceOffsetSeconds) {
        return std::nullopt;
    }
    return KDBXTime::TimePoint{
        std::chrono::microseconds{(seconds - KDBXTime::referenceOffsetSeconds) * kMicrosPerSecond}};
}

} // namespace

KDBXTime::TimePoint KDBXTime::referenceDate()
{
    return TimePoint{std::chrono::microseconds{-referenceOffsetSeconds * kMicrosPerSecond}};
}

KDBXTime::TimePoint KDBXTime::now()
{
    // Rounds down to TimePoint's microseconds, as the system clock may tick more finely.
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

KDBXTime::TimePoint KDBXTime::parse(std::string_view text)
{
    const std::string_view trimmed = Encoding::trim(text);
    // An empty or blank element is not an error: it reads as 0001-01-01.
    if (trimmed.empty()) return referenceDate();

    std::optional<TimePoint> result;
    // The two forms cannot be confused, since ISO text has ':' characters, which base64 lacks.
    // Base64 of any other length goes to the ISO reader and is refused there.
    if (auto bytes = Encoding::fromBase64Strict(trimmed); bytes && bytes->size() == 8) {
        result = fromKDBX4Seconds(*bytes);
    } else {
        result = ISOReader(trimmed).read();
    }
    // Also reached by a base64 count too far from 1970 to be held in microseconds.
    if (!result) {
        throw KDBXError::malformedXML("could not parse the timestamp '" + std::string(trimmed) + "'.");
    }
    return *result;
}

std::string KDBXTime::format(TimePoint time, bool kdbx4Form)
{
    // Split into whole seconds (rounded down) and a non-negative remainder;
    // |unixSeconds| < 2^44, so adding the epoch offset cannot overflow.
    const int64_t micros = time.time_since_epoch().count();
    const int64_t unixSeconds = floorDiv(micros, kMicrosPerSecond);
    const int64_t fraction = micros - unixSeconds * kMicrosPerSecond;

    if (kdbx4Form) {
        int64_t seconds = unixSeconds + referenceOffsetSeconds;
        // Nearest second; an exact half goes away from zero, i.e. up unless
        // the instant lies before the reference date.
        const int64_t half = kMicrosPerSecond / 2;
        // The fraction is never negative, so adding one second is all that rounding up takes. Half
        // a second before the reference date is seconds -1 with fraction 500000, and stays -1.
        if (fraction > half || (fraction == half && seconds >= 0)) ++seconds;
        std::array<std::uint8_t, 8> bytes{};
        const auto raw = static_cast<std::uint64_t>(seconds);
        for (std::size_t i = 0; i < 8; ++i)
            bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
        return Encoding::base64(bytes);
    }

    // For -1 second this gives day -1 and second 86399, hence 1969-12-31T23:59:59Z. The fraction
    // is dropped here, not rounded as in the base64 form.
    const int64_t days = floorDiv(unixSeconds, kSecondsPerDay);
    const int64_t secondOfDay = unixSeconds - days * kSecondsPerDay;
    const Civil date = civilFromDays(days);
    // Years outside 0..9999 only arise from extreme KDBX 4 values; keep them readable.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", date.year < 0 ? "-" : "",
                  static_cast<long long>(date.year < 0 ? -date.year : date.year), date.month, date.day,
                  static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60));
    return buffer;
}

std::string KDBXTime::iso8601(TimePoint time)
{
    return format(time, false);
}

} // namespace kdbx
