/*
 * Evaluates a small subset of XPath against an XMLTree. PathReader first turns the whole path into
 * steps, so a syntax error throws before anything is matched. select() then carries a set of nodes
 * from step to step: collect() gathers the elements a step reaches from each of them, holds()
 * tests the predicates, and rank() supplies the document order when several starting nodes may
 * give mixed or repeated results.
 */
#include "KDBX/core/XMLPath.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kdbx {

namespace {

using Index = XMLTree::Index;
using Kind = XMLTree::Kind;

// `name` is that of the attribute, child or ancestor concerned; `value` stays empty for the two
// types that compare none.
struct Predicate {
    enum class Type { hasAttribute, attributeEquals, childEquals, noAncestor } type;
    std::string name;
    std::string value;
};

struct Step {
    bool descendants = false;
    // Empty for "*"; a step that cannot find elements matches nothing.
    std::string name;
    bool findsElements = true;
    std::vector<Predicate> predicates;
};

class PathReader {
public:
    explicit PathReader(std::string_view path) : path_(path) {}

    // Looks at the start of the path rather than at at_, so the answer is the same before and
    // after steps().
    bool absolute() const { return path_.starts_with('/'); }

    std::vector<Step> steps()
    {
        std::vector<Step> out;
        bool first = true;
        // `first` forces one round for an empty path, so that name() throws instead of an empty
        // list of steps being returned. A lone "/" fails in name() as well.
        while (at_ < path_.size() || first) {
            Step step;
            // Tried before "/", which would match the first slash of "//A" and leave a step
            // without a name.
            if (take("//")) {
                step.descendants = true;
            } else if (!take("/") && !first) {
                // Only the first step may do without a slash; the path is then relative.
                fail();
            }
            first = false;
            if (take("*")) {
            } else if (take("text()") || take("node()")) {
                step.findsElements = false;
            } else if (take("@")) {
                // Read to check the syntax and to move past it; the name itself is not needed.
                name();
                step.findsElements = false;
            } else {
                step.name = name();
            }
            while (take("[")) {
                step.predicates.push_back(predicate());
                if (!take("]")) fail();
            }
            out.push_back(std::move(step));
        }
        return out;
    }

private:
    [[noreturn]] void fail() const { throw std::invalid_argument("unsupported XPath: " + std::string(path_)); }

    bool take(std::string_view token)
    {
        if (path_.substr(at_).starts_with(token)) {
            at_ += token.size();
            return true;
        }
        return false;
    }

    std::string name()
    {
        const std::size_t start = at_;
        // Stops at the punctuation of the path syntax. A name must have at least one character.
        while (at_ < path_.size() && std::string_view("/[]=@()'\"*").find(path_[at_]) == std::string_view::npos)
            ++at_;
        if (at_ == start) fail();
        return std::string(path_.substr(start, at_ - start));
    }

    // Ends at the next quote of the same kind, so the other kind may stand inside; there is no
    // escape character.
    std::string literal()
    {
        if (at_ >= path_.size() || (path_[at_] != '\'' && path_[at_] != '"')) fail();
        const char quote = path_[at_++];
        const std::size_t close = path_.find(quote, at_);
        if (close == std::string_view::npos) fail();
        std::string out(path_.substr(at_, close - at_));
        at_ = close + 1;
        return out;
    }

    Predicate predicate()
    {
        if (take("not(ancestor::")) {
            Predicate p{Predicate::Type::noAncestor, name(), {}};
            if (!take(")")) fail();
            return p;
        }
        if (take("@")) {
            std::string attribute = name();
            if (!take("=")) return {Predicate::Type::hasAttribute, std::move(attribute), {}};
            return {Predicate::Type::attributeEquals, std::move(attribute), literal()};
        }
        std::string child = name();
        // A position such as "[1]" ends here: "1" is read as a child's name, and the missing '='
        // throws.
        if (!take("=")) fail();
        return {Predicate::Type::childEquals, std::move(child), literal()};
    }

    std::string_view path_;
    std::size_t at_ = 0;
};

bool holds(const XMLTree& tree, Index node, const Predicate& p)
{
    switch (p.type) {
    case Predicate::Type::hasAttribute:
    case Predicate::Type::attributeEquals:
        // The first attribute with the name decides, whatever comes after it.
        for (Index a = tree.firstAttribute(node); a != XMLTree::none; a = tree.nextAttribute(a)) {
            if (tree.attributeName(a) == p.name) {
                return p.type == Predicate::Type::hasAttribute || tree.attributeValue(a) == p.value;
            }
        }
        return false;
    case Predicate::Type::childEquals:
        // Looks at direct children, and one match is enough: [Key='a'] holds if the second of two
        // Key children has that text.
        for (Index c = tree.firstChild(node); c != XMLTree::none; c = tree.nextSibling(c)) {
            if (tree.kind(c) == Kind::element && tree.name(c) == p.name && tree.text<std::string>(c) == p.value)
                return true;
        }
        return false;
    case Predicate::Type::noAncestor:
        // Starts at the parent, so the node's own name does not count.
        for (Index a = tree.parent(node); a != XMLTree::none; a = tree.parent(a)) {
            if (tree.kind(a) == Kind::element && tree.name(a) == p.name) return false;
        }
        return true;
    }
    return false;
}

void collect(const XMLTree& tree, Index parent, const Step& step, std::vector<Index>& out)
{
    // An element is added before its descendants are visited, which gives document order from a
    // single start. `parent` itself is not a candidate.
    for (Index c = tree.firstChild(parent); c != XMLTree::none; c = tree.nextSibling(c)) {
        if (tree.kind(c) != Kind::element) continue;
        const bool named = step.name.empty() || tree.name(c) == step.name;
        if (named && std::all_of(step.predicates.begin(), step.predicates.end(),
                                 [&](const Predicate& p) { return holds(tree, c, p); })) {
            out.push_back(c);
        }
        // Goes below matching and other elements alike, so matches nested in matches are found
        // too.
        if (step.descendants) collect(tree, c, step, out);
    }
}

// Each node's place in document order, for results gathered from several starting points.
void rank(const XMLTree& tree, Index node, std::vector<Index>& order, Index& next)
{
    // A walk is needed because indexes follow creation: a node inserted before an older sibling
    // has the higher index.
    order[node] = next++;
    for (Index c = tree.firstChild(node); c != XMLTree::none; c = tree.nextSibling(c))
        rank(tree, c, order, next);
}

} // namespace

std::vector<Index> XMLPath::select(const XMLTree& tree, Index context, std::string_view path)
{
    PathReader reader(path);
    const bool absolute = reader.absolute();
    std::vector<Index> current{absolute ? XMLTree::document : context};
    std::vector<Index> order;
    for (const Step& step : reader.steps()) {
        std::vector<Index> found;
        if (step.findsElements) {
            for (Index node : current)
                collect(tree, node, step, found);
        }
        // One starting node gives results in order and without repeats. With several, as in
        // "//A//B" where one A lies inside another, a B below both is found twice.
        if (current.size() > 1 && found.size() > 1) {
            // Ranked at most once per call, and only if needed; the tree does not change
            // meanwhile.
            if (order.empty()) {
                order.resize(tree.nodeCount(), XMLTree::none);
                Index next = 0;
                rank(tree, XMLTree::document, order, next);
            }
            std::sort(found.begin(), found.end(), [&](Index a, Index b) { return order[a] < order[b]; });
            // Ranks are unique, so sorting has put repeats of a node side by side, as unique()
            // requires.
            found.erase(std::unique(found.begin(), found.end()), found.end());
        }
        current = std::move(found);
    }
    return current;
}

} // namespace kdbx
