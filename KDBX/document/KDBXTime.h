#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kdbx {

// The two text forms of times in the database XML: base64 seconds since
// 0001-01-01 (KDBX 4) and ISO-8601 UTC text (KDBX 3.1).
class KDBXTime {
public:
    // Microseconds since 1970-01-01T00:00:00Z; covers 0001-01-01 .. 9999-12-31 and beyond.
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    static constexpr std::int64_t referenceOffsetSeconds = 62135596800; // 0001-01-01 -> 1970-01-01

    static TimePoint referenceDate();
    static TimePoint now();
    // Accepts both forms; anything else is malformedXML quoting the trimmed text.
    static TimePoint parse(std::string_view text);
    static std::string format(TimePoint time, bool kdbx4Form);
    // The 3.1 form, YYYY-MM-DDTHH:MM:SSZ.
    static std::string iso8601(TimePoint time);
};

} // namespace kdbx
