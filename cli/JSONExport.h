#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "KDBX/document/KDBXDatabase.h"

namespace keyloftcli {

// The whole database as one JSON object, passwords included.
class JSONExport {
public:
    // Written piece by piece, so a large database is never held twice as text.
    static void write(const kdbx::KDBXDatabase& database, std::ostream& stream);
    static void appendString(std::string& out, std::string_view text);
};

} // namespace keyloftcli
