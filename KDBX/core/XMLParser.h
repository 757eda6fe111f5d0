#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kdbx {

class XMLTree;

class XMLParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-validating XML 1.0 reader: elements, attributes, text, CDATA and the declaration go
// into the tree; comments, processing instructions and the document type are skipped, and
// entities other than the predefined five and character references stay as they are, so
// a document never makes the reader fetch or expand anything.
class XMLParser {
public:
    // Reads `bytes` (UTF-8) into an empty tree. Whitespace-only text between elements is
    // kept only when `keepWhitespace`. Elements nested deeper than `maxDepth` are an error.
    static void parse(std::span<const std::uint8_t> bytes, bool keepWhitespace, std::size_t maxDepth, XMLTree& tree);
};

} // namespace kdbx
