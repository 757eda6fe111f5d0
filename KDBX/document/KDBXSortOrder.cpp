#include "KDBX/document/KDBXSortOrder.h"

#include <algorithm>
#include <string>

#include "KDBX/core/CaseFolding.h"

namespace kdbx {

namespace {

constexpr std::string_view kRaw[] = {"Title", "Creation Date", "Modification Date"};

} // namespace

std::string_view KDBXSortOrders::rawText(KDBXSortOrder order)
{
    return kRaw[static_cast<int>(order)];
}

std::optional<KDBXSortOrder> KDBXSortOrders::fromRawText(std::string_view text)
{
    for (int i = 0; i < 3; ++i) {
        if (kRaw[i] == text) return static_cast<KDBXSortOrder>(i);
    }
    return std::nullopt;
}

void KDBXSortOrders::sort(std::vector<KDBXEntry>& entries, KDBXSortOrder order)
{
    switch (order) {
    case KDBXSortOrder::title: {
        std::vector<std::pair<std::u32string, KDBXEntry>> keyed;
        keyed.reserve(entries.size());
        for (auto& e : entries)
            keyed.emplace_back(CaseFolding::folded(e.title), std::move(e));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i] = std::move(keyed[i].second);
        break;
    }
    case KDBXSortOrder::created:
        std::stable_sort(entries.begin(), entries.end(),
                         [](const KDBXEntry& a, const KDBXEntry& b) { return a.created > b.created; });
        break;
    case KDBXSortOrder::modified:
        std::stable_sort(entries.begin(), entries.end(),
                         [](const KDBXEntry& a, const KDBXEntry& b) { return a.modified > b.modified; });
        break;
    }
}

} // namespace kdbx
