#pragma once

#include <string_view>
#include <vector>

#include "KDBX/core/XMLTree.h"

namespace kdbx {

// The part of XPath 1.0 that finds elements: absolute or relative location paths of "/" and
// "//" steps naming an element or "*", with predicates [@a], [@a='v'], [Child='v'] and
// [not(ancestor::Name)]. Steps to text or attributes find no element. Anything else throws
// std::invalid_argument.
class XMLPath {
public:
    static std::vector<XMLTree::Index> select(const XMLTree& tree, XMLTree::Index context, std::string_view path);
};

} // namespace kdbx
