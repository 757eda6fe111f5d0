#pragma once

#include <string>
#include <string_view>

#include "document/KDBXDatabase.h"

namespace keyloftcli {

// The whole database as one JSON object, passwords included.
class JSONExport {
public:
    static std::string render(const kdbx::KDBXDatabase& database);
    static void appendString(std::string& out, std::string_view text);
};

} // namespace keyloftcli
