#pragma once

#include <string>
#include <string_view>

namespace kdbx {

// Case-insensitive text handling shared by sorting and searching: UTF-8 decoded
// to code points with letter case folded, the user's locale first.
class CaseFolding {
public:
    static std::u32string folded(std::string_view utf8);
};

} // namespace kdbx
