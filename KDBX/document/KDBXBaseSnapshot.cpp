#include "document/KDBXBaseSnapshot.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/Digest.h"

namespace kdbx {

namespace {

std::optional<KDBXUUID> uuidOf(XMLElement element)
{
    XMLElement uuid = element.child("UUID");
    return uuid ? KDBXUUID::fromBase64(uuid.text()) : std::nullopt;
}

} // namespace

bool KDBXBaseSnapshot::walkGroup(XMLElement group, const KDBXUUID& parent,
                                 void (*visit)(void*, XMLElement, bool, const KDBXUUID&, const KDBXUUID&), void* state)
{
    const auto id = uuidOf(group);
    if (!id) return false;
    visit(state, group, true, *id, parent);
    // Recursion depth is bounded by the parser's nesting limit.
    for (XMLElement child = group.firstChild(); child; child = child.nextSibling()) {
        const std::string_view name = child.name();
        if (name == "Entry") {
            if (auto entryId = uuidOf(child)) visit(state, child, false, *entryId, *id);
        } else if (name == "Group") {
            walkGroup(child, *id, visit, state);
        }
    }
    return true;
}

KDBXBaseSnapshot::Digest KDBXBaseSnapshot::digestOf(XMLElement element, bool group, Bytes& scratch)
{
    scratch.clear();
    element.appendCanonical(scratch, [group](XMLElement e) {
        const std::string_view name = e.name();
        if (name == "LastAccessTime" || name == "UsageCount" || name == "LocationChanged") return true;
        return group ? (name == "Entry" || name == "Group") : name == "History";
    });
    const Bytes hash = kdbx::Digest::sha256(scratch);
    Digest out;
    std::memcpy(out.data(), hash.data(), out.size());
    return out;
}

KDBXBaseSnapshot KDBXBaseSnapshot::of(XMLElement rootGroup)
{
    KDBXBaseSnapshot snapshot;
    Bytes scratch;
    forEachObject(rootGroup, [&](XMLElement element, bool group, const KDBXUUID& id, const KDBXUUID& parent) {
        Record record;
        record.id = id;
        record.parent = parent;
        record.group = group;
        record.digest = digestOf(element, group, scratch);
        snapshot.records_.push_back(record);
    });
    std::sort(snapshot.records_.begin(), snapshot.records_.end(),
              [](const Record& a, const Record& b) { return a.id < b.id; });
    return snapshot;
}

const KDBXBaseSnapshot::Record* KDBXBaseSnapshot::find(const KDBXUUID& id) const
{
    auto it = std::lower_bound(records_.begin(), records_.end(), id,
                               [](const Record& r, const KDBXUUID& wanted) { return r.id < wanted; });
    return it != records_.end() && it->id == id ? &*it : nullptr;
}

} // namespace kdbx
