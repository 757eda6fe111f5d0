/*
 * Builds and reads group paths as chains of shared nodes, where each node holds one name, the node
 * before it and the length so far. Adding a name puts one node after an existing chain, so reading
 * starts at the innermost name. Comparing and hashing run in that same direction.
 */
#include "KDBX/document/KDBXGroupPath.h"

#include <functional>
#include <utility>

namespace kdbx {

KDBXGroupPath::Node::~Node()
{
    // Releases a long chain of sole-owned parents one by one instead of by a
    // recursion as deep as the chain.
    std::shared_ptr<Node> next = std::move(parent);
    // Moving the parent out first leaves the released node without a chain, so its own destructor
    // has nothing to follow. A count above one means another owner still needs the rest.
    while (next && next.use_count() == 1)
        next = std::move(next->parent);
}

KDBXGroupPath::KDBXGroupPath(std::initializer_list<std::string> names)
{
    for (const auto& name : names)
        *this = appended(name);
}

KDBXGroupPath::KDBXGroupPath(const std::vector<std::string>& names)
{
    for (const auto& name : names)
        *this = appended(name);
}

KDBXGroupPath KDBXGroupPath::appended(std::string name) const
{
    KDBXGroupPath out;
    out.last_ = std::make_shared<Node>(last_, std::move(name), size() + 1);
    return out;
}

std::vector<std::string> KDBXGroupPath::names() const
{
    std::vector<std::string> out(size());
    std::size_t i = out.size();
    for (const Node* n = last_.get(); n; n = n->parent.get())
        out[--i] = n->name;
    return out;
}

bool KDBXGroupPath::operator==(const KDBXGroupPath& other) const noexcept
{
    if (size() != other.size()) return false;
    const Node* a = last_.get();
    // Equal sizes make both chains run out together, so neither pointer is null while they differ.
    const Node* b = other.last_.get();
    // Paths read from one database share their common groups.
    for (; a != b; a = a->parent.get(), b = b->parent.get()) {
        if (a->name != b->name) return false;
    }
    return true;
}

bool KDBXGroupPath::operator==(const std::vector<std::string>& names) const noexcept
{
    if (size() != names.size()) return false;
    std::size_t i = names.size();
    for (const Node* n = last_.get(); n; n = n->parent.get()) {
        if (n->name != names[--i]) return false;
    }
    return true;
}

std::size_t KDBXGroupPath::Hash::operator()(const KDBXGroupPath& path) const noexcept
{
    std::size_t hash = path.size();
    for (const Node* n = path.last_.get(); n; n = n->parent.get()) {
        hash = hash * 1099511628211u ^ std::hash<std::string>{}(n->name);
    }
    return hash;
}

} // namespace kdbx
