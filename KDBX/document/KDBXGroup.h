#pragma once

#include <string>
#include <vector>

#include "document/KDBXUUID.h"

namespace kdbx {

// One group below the root group, addressed by its path of names.
struct KDBXGroup {
    KDBXUUID id;
    std::string name;
    std::vector<std::string> path;
    // Direct entries only: subgroups and history copies are not counted.
    int entryCount = 0;

    bool operator==(const KDBXGroup&) const = default;
};

} // namespace kdbx
