/*
 * Orders two dotted version texts by turning each into a list of numbers and comparing the lists
 * place by place, where the first difference decides.
 */
#include "Keyloft/core/VersionComparison.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace keyloft {

namespace {

std::vector<std::int64_t> components(std::string_view text)
{
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty()) {
            std::size_t digits = 0;
            while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9')
                ++digits;
            std::int64_t value = 0;
            // Passing only the counted digits keeps from_chars from accepting a minus sign: "-5"
            // has no leading digits and counts as 0.
            const auto result = std::from_chars(part.data(), part.data() + digits, value);
            numbers.push_back(digits > 0 && result.ec == std::errc() ? value : 0);
        }
        // After the last component this is size + 1, which ends the loop; after a trailing "." it
        // equals size and yields one empty part, which is dropped.
        start = end + 1;
    }
    return numbers;
}

} // namespace

bool isNewerVersion(std::string_view a, std::string_view b)
{
    const std::vector<std::int64_t> left = components(a);
    const std::vector<std::int64_t> right = components(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // For 1.2 against 1.2.1 the third place compares 0 with 1, so the first is not newer.
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

} // namespace keyloft
