#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "KDBX/document/KDBXEntry.h"

namespace kdbx {

enum class KDBXSortOrder { title, created, modified };

class KDBXSortOrders {
public:
    static std::string_view rawText(KDBXSortOrder order);
    static std::optional<KDBXSortOrder> fromRawText(std::string_view text);
    // Stable: equal entries keep their document order.
    static void sort(std::vector<KDBXEntry>& entries, KDBXSortOrder order);
};

} // namespace kdbx
