#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kdbx {

// Names of groups from the outermost one below the root group down to a group.
// A path extended by a name shares the names it extends, so every group and
// entry of a database holds its path for the cost of one pointer, however deep
// the groups nest. Values are immutable; copies are cheap.
class KDBXGroupPath {
public:
    KDBXGroupPath() = default;
    KDBXGroupPath(std::initializer_list<std::string> names);
    KDBXGroupPath(const std::vector<std::string>& names);

    // This path followed by one more name.
    KDBXGroupPath appended(std::string name) const;

    std::size_t size() const noexcept { return last_ ? last_->size : 0; }
    bool empty() const noexcept { return !last_; }
    // The innermost name; the path must not be empty.
    const std::string& back() const noexcept { return last_->name; }
    // Outermost first.
    std::vector<std::string> names() const;

    bool operator==(const KDBXGroupPath& other) const noexcept;
    bool operator==(const std::vector<std::string>& names) const noexcept;

    // Equal paths hash alike, whether or not they share their names.
    struct Hash {
        std::size_t operator()(const KDBXGroupPath& path) const noexcept;
    };

private:
    struct Node {
        std::shared_ptr<Node> parent;
        std::string name;
        std::size_t size;
        Node(std::shared_ptr<Node> parentNode, std::string nodeName, std::size_t nodeSize)
            : parent(std::move(parentNode)), name(std::move(nodeName)), size(nodeSize)
        {
        }
        ~Node();
    };

    std::shared_ptr<Node> last_;
};

} // namespace kdbx
