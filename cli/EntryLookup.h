#pragma once

#include <string>
#include <vector>

#include "KDBX/document/KDBXDatabase.h"

namespace keyloftcli {

// Group paths written A/B/C (a slash inside a name written \/), and entries
// named by UUID, title or group/path/title.
class EntryLookup {
public:
    static std::vector<std::string> parseGroupPath(const std::string& text);
    static std::string formatGroupPath(const std::vector<std::string>& path);
    // Fails with a readable message when nothing or more than one entry matches.
    static kdbx::KDBXEntry find(const kdbx::KDBXDatabase& database, const std::string& reference);
};

} // namespace keyloftcli
