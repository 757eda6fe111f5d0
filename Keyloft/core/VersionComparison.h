#pragma once

#include <string_view>

namespace keyloft {

// True when version text `a` is higher than `b`. Components are split at "." (empty ones
// dropped); each counts as the decimal number its leading digits spell, or 0 when there
// are none or they overflow 64 bits; missing components count as 0. So 1.10 > 1.8,
// 1.2 == 1.2.0 and 1.2.0-beta == 1.2.0. Digits are the ASCII ones.
bool isNewerVersion(std::string_view a, std::string_view b);

} // namespace keyloft
