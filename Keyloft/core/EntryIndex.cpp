#include "core/EntryIndex.h"

#include <algorithm>
#include <numeric>

#include "core/CaseFolding.h"

namespace keyloft {

EntryIndex::EntryIndex(const std::vector<kdbx::KDBXEntry>& entries)
{
    folded_.reserve(entries.size());
    for (const auto& entry : entries) {
        Folded f;
        f.text = kdbx::CaseFolding::folded(entry.title);
        f.titleLength = f.text.size();
        for (const std::string* field : {&entry.url, &entry.notes, &entry.username}) {
            f.text.push_back(U'\0');
            f.text += kdbx::CaseFolding::folded(*field);
        }
        f.text.push_back(U'\0');
        f.text += kdbx::CaseFolding::folded(entry.groupName());
        folded_.push_back(std::move(f));
    }
}

std::vector<std::size_t> EntryIndex::select(const std::vector<kdbx::KDBXEntry>& entries,
                                            const std::optional<std::vector<std::string>>& group,
                                            std::string_view query, kdbx::KDBXSortOrder order) const
{
    const std::u32string needle = kdbx::CaseFolding::folded(query);
    if (needle.find(U'\0') != std::u32string::npos) return {};
    std::vector<std::size_t> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size() && i < folded_.size(); ++i) {
        if (group && entries[i].groupPath != *group) continue;
        if (!needle.empty() && folded_[i].text.find(needle) == std::u32string::npos) continue;
        out.push_back(i);
    }
    switch (order) {
    case kdbx::KDBXSortOrder::title:
        std::stable_sort(out.begin(), out.end(), [this](std::size_t a, std::size_t b) {
            const std::u32string_view ta(folded_[a].text.data(), folded_[a].titleLength);
            const std::u32string_view tb(folded_[b].text.data(), folded_[b].titleLength);
            return ta < tb;
        });
        break;
    case kdbx::KDBXSortOrder::created:
        std::stable_sort(out.begin(), out.end(),
                         [&entries](std::size_t a, std::size_t b) { return entries[a].created > entries[b].created; });
        break;
    case kdbx::KDBXSortOrder::modified:
        std::stable_sort(out.begin(), out.end(),
                         [&entries](std::size_t a, std::size_t b) { return entries[a].modified > entries[b].modified; });
        break;
    }
    return out;
}

} // namespace keyloft
