#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/KDBXEntry.h"
#include "document/KDBXSortOrder.h"

namespace keyloft {

// The case-folded search texts of a list of entries, made once per list so that
// each search keystroke or change of order only scans and sorts.
class EntryIndex {
public:
    EntryIndex() = default;
    explicit EntryIndex(const std::vector<kdbx::KDBXEntry>& entries);

    // Positions in `entries` (the list the index was made from) of the entries
    // that are directly in `group` (when given) and contain `query` in their
    // title, URL, notes, group name or user name, ignoring case; sorted stably
    // by `order`. An empty query matches every entry.
    std::vector<std::size_t> select(const std::vector<kdbx::KDBXEntry>& entries,
                                    const std::optional<std::vector<std::string>>& group, std::string_view query,
                                    kdbx::KDBXSortOrder order) const;

private:
    // The searched fields of one entry, folded and joined by U+0000 (which XML
    // text cannot hold, so no match spans two fields); the title comes first.
    struct Folded {
        std::u32string text;
        std::size_t titleLength = 0;
    };
    std::vector<Folded> folded_;
};

} // namespace keyloft
