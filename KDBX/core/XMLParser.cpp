/*
 * Turns a byte buffer of XML into the nodes, attributes and text of an XMLTree in one forward
 * pass. run() hands what follows a '<' to markup() and the stretches between to text(); both move
 * the shared cursor s_ towards end_, while open_ holds the path of elements still open. Names go
 * to the tree as views of the input, whereas text is decoded straight into the tree's read block
 * and then claimed with endValue or endAttributeValue. Malformed input throws XMLParseError and
 * can leave the tree half filled.
 */
#include "KDBX/core/XMLParser.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KDBX/core/Encoding.h"
#include "KDBX/core/XMLTree.h"

namespace kdbx {

namespace {

enum : std::uint8_t { kSpace = 1, kNameStart = 2, kName = 4, kTextSpecial = 8, kAttributeSpecial = 16 };

// Built at compile time: one set of flags per byte value, so a scan needs a single lookup per
// byte. '\n', for instance, carries both kSpace and kAttributeSpecial.
constexpr std::array<std::uint8_t, 256> kCharacterClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (char c : {' ', '\t', '\n', '\r'})
        table[static_cast<unsigned char>(c)] |= kSpace;
    for (int c = 0; c < 256; ++c) {
        // Bytes from 0x80 up count as letters, so the parts of a multi-byte UTF-8 character pass
        // one at a time; name() checks the sequence as a whole.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        if (letter || c == '_' || c == ':') table[c] |= kNameStart | kName;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') table[c] |= kName;
    }
    // The special bytes are those decode() cannot copy unchanged. A line feed or tab is ordinary
    // in text but turns into a space in an attribute value, hence the two sets.
    table['&'] |= kTextSpecial | kAttributeSpecial;
    table['\r'] |= kTextSpecial | kAttributeSpecial;
    table['\n'] |= kAttributeSpecial;
    table['\t'] |= kAttributeSpecial;
    return table;
}();

bool has(char c, std::uint8_t what)
{
    // The cast matters where char is signed: byte 0xC3 would otherwise become a negative index.
    return (kCharacterClass[static_cast<unsigned char>(c)] & what) != 0;
}

// Writes one to four bytes and returns the place after them: 0x20AC takes the third branch and
// gives E2 82 AC. The range is not tested here; decodeReference caps the code at 0x10FFFF.
char* appendUTF8(char* out, std::uint32_t code)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | code >> 6);
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | code >> 12);
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | code >> 18);
        *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Decodes the reference at `s` (an ampersand) into `out` and returns true, or returns false
// when it is none the reader knows: the ampersand then stays as it is.
bool decodeReference(const char*& s, const char* end, char*& out)
{
    // Works on a copy: `s` and `out` change only on success, so after a false return the caller
    // can still copy the ampersand itself.
    const char* p = s + 1;
    if (p < end && *p == '#') {
        ++p;
        // Only a lower-case x marks hexadecimal. In "&#X41;" the 'X' is no decimal digit, so that
        // reference stays as text.
        const bool hex = p < end && *p == 'x';
        if (hex) ++p;
        std::uint32_t code = 0;
        const char* digits = p;
        for (; p < end && *p != ';'; ++p) {
            int digit;
            if (*p >= '0' && *p <= '9') {
                digit = *p - '0';
            } else if (hex && *p >= 'a' && *p <= 'f') {
                digit = *p - 'a' + 10;
            } else if (hex && *p >= 'A' && *p <= 'F') {
                digit = *p - 'A' + 10;
            } else {
                return false;
            }
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            // Tested after each digit, so the next step computes at most 0x10FFFF * 16 + 15 and 32
            // bits cannot overflow. "&#x41;" gives 4, then 4 * 16 + 1 = 65, an 'A'.
            if (code > 0x10FFFF) return false;
        }
        // Refuses a reference the text ends before closing, and one without digits, "&#;".
        if (p == end || p == digits) return false;
        out = appendUTF8(out, code);
        s = p + 1;
        return true;
    }
    // The semicolon is part of each name, so "&amp" without one is not taken as a reference.
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    for (const auto& [name, c] : kNamed) {
        if (rest.starts_with(name)) {
            *out++ = c;
            s = p + name.size();
            return true;
        }
    }
    return false;
}

// One parse of one buffer. It keeps pointers into the bytes and a reference to the tree, so both
// must outlive it, and nothing resets s_ or open_ for a second run.
class Parser {
public:
    Parser(std::span<const std::uint8_t> bytes, bool keepWhitespace, std::size_t maxDepth, XMLTree& tree)
        : begin_(reinterpret_cast<const char*>(bytes.data())), s_(begin_), end_(begin_ + bytes.size()),
          keepWhitespace_(keepWhitespace), maxDepth_(maxDepth), tree_(tree)
    {
    }

    void run()
    {
        // Must come before any text is decoded, since it allocates the block the text is written
        // to. The input's size is enough: "&lt;" takes four bytes and gives one, and no other
        // reference or line end grows either.
        tree_.reserveFor(static_cast<std::size_t>(end_ - begin_));
        if (end_ - s_ >= 3 && std::memcmp(s_, "\xEF\xBB\xBF", 3) == 0) s_ += 3;
        // With the document at the bottom, open_.back() is valid throughout, and a size of 1 means
        // that no element is open.
        open_.push_back(XMLTree::document);
        while (s_ < end_) {
            if (*s_ == '<') {
                ++s_;
                markup();
            } else {
                text();
            }
        }
        // Whatever still lies above the document is an element whose end tag never came.
        if (open_.size() > 1) fail("Start-end tags mismatch");
        bool rooted = false;
        for (auto c = tree_.firstChild(XMLTree::document); c != XMLTree::none && !rooted; c = tree_.nextSibling(c))
            rooted = tree_.kind(c) == XMLTree::Kind::element;
        if (!rooted) fail("No document element found");
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        // The offset is that of s_, in bytes from the start of the input with any byte order mark
        // included. Where s_ stands when this is called decides what the message points at.
        throw XMLParseError(std::string(what) + " at offset " + std::to_string(s_ - begin_));
    }

    bool startsWith(std::string_view what) const
    {
        // The length is compared first, so memcmp does not read past end_.
        return static_cast<std::size_t>(end_ - s_) >= what.size() && std::memcmp(s_, what.data(), what.size()) == 0;
    }

    // Moves past `terminator`, or fails with `what` when the document ends first.
    void skipPast(std::string_view terminator, const char* what)
    {
        const std::string_view rest(s_, static_cast<std::size_t>(end_ - s_));
        const auto found = rest.find(terminator);
        // s_ has not moved yet, so the error names the place where the search began.
        if (found == std::string_view::npos) fail(what);
        s_ += found + terminator.size();
    }

    void skipSpace()
    {
        while (s_ < end_ && has(*s_, kSpace))
            ++s_;
    }

    // Takes the longest run of name bytes and returns a view of the input. The run may be empty:
    // the other callers test for kNameStart first, and endTag() relies on its comparison, where
    // the empty name of "</>" matches no open element.
    std::string_view name()
    {
        const char* start = s_;
        // Spares plain ASCII names the check of their encoding.
        bool wide = false;
        for (; s_ < end_ && has(*s_, kName); ++s_)
            wide |= static_cast<unsigned char>(*s_) >= 0x80;
        const std::string_view read(start, static_cast<std::size_t>(s_ - start));
        // Text may hold what XML cannot carry (it is dropped when written), but a name cut
        // short that way would write a broken document.
        if (wide && !Encoding::isXMLText(read)) {
            s_ = start;
            fail("Malformed character in a name");
        }
        return read;
    }

    // Copies raw text into the tree's text block, resolving references and line ends;
    // in attribute values every white-space character becomes a space.
    std::size_t decode(const char* s, const char* end, bool attribute)
    {
        // The bytes are written at the tree's read position but not claimed. The caller must pass
        // the returned size to endValue or endAttributeValue before the next decode, or the next
        // text overwrites this one.
        char* const start = tree_.readText();
        char* out = start;
        const std::uint8_t special = attribute ? kAttributeSpecial : kTextSpecial;
        while (s < end) {
            const char* run = s;
            while (s < end && !has(*s, special))
                ++s;
            std::memcpy(out, run, static_cast<std::size_t>(s - run));
            out += s - run;
            if (s == end) break;
            if (*s == '&') {
                // The output is not scanned again, so "&amp;lt;" gives "&lt;" and stays that way.
                // A reference such as "&#10;" also bypasses the branches below and keeps its line
                // feed even in an attribute value.
                if (!decodeReference(s, end, out)) *out++ = *s++;
            } else if (*s == '\r') {
                *out++ = attribute ? ' ' : '\n';
                // "\r\n" is one line end: it gives a single '\n' in text, or a single space in an
                // attribute value.
                if (++s < end && *s == '\n') ++s;
            } else {
                *out++ = ' ';
                ++s;
            }
        }
        return static_cast<std::size_t>(out - start);
    }

    void text()
    {
        const char* start = s_;
        const auto* found = std::memchr(s_, '<', static_cast<std::size_t>(end_ - s_));
        const char* end = found ? static_cast<const char*>(found) : end_;
        // Moved on before the early returns below; otherwise run() would meet the same text again
        // without end.
        s_ = end;
        // Outside the root element text carries nothing: the line break after the
        // declaration, say.
        const XMLTree::Index cursor = open_.back();
        if (cursor == XMLTree::document) return;
        const char* p = start;
        // This only looks for something other than white space. Text that has it is stored whole
        // from `start`, leading and trailing spaces included.
        while (p < end && has(*p, kSpace))
            ++p;
        if (p == end && !keepWhitespace_) return;
        // Text that is an element's first content is stored as the element's value:
        // one node less for every field of a database.
        const bool own = tree_.firstChild(cursor) == XMLTree::none && tree_.value(cursor).empty();
        const XMLTree::Index node = own ? cursor : tree_.addNode(XMLTree::Kind::text, {}, cursor);
        tree_.endValue(node, decode(start, end, false));
    }

    // Entered with s_ just behind the '<'. The branches that succeed leave s_ behind the closing
    // '>', ready for run() to go on.
    void markup()
    {
        if (s_ == end_) fail("Unrecognized tag");
        if (*s_ == '/') {
            ++s_;
            endTag();
        } else if (*s_ == '?') {
            ++s_;
            instruction();
        } else if (*s_ == '!') {
            ++s_;
            declarationTag();
        } else if (has(*s_, kNameStart)) {
            startTag();
        } else {
            fail("Error parsing start element tag");
        }
    }

    void startTag()
    {
        const XMLTree::Index element = tree_.addNode(XMLTree::Kind::element, name(), open_.back());
        // open_ counts the document too, so its size is the level of the new element, 1 for the
        // root. With maxDepth_ at 2 a root and its child pass, and a grandchild throws even if it
        // closes itself.
        if (open_.size() > maxDepth_) {
            throw XMLParseError("elements nest more than " + std::to_string(maxDepth_) + " levels deep.");
        }
        attributes(element);
        if (s_ < end_ && *s_ == '>') {
            ++s_;
            // Pushed only for a tag that stays open: "<a/>" has no end tag to pop it again.
            open_.push_back(element);
        } else if (end_ - s_ >= 2 && s_[0] == '/' && s_[1] == '>') {
            s_ += 2;
        } else {
            fail("Error parsing start element tag");
        }
    }

    // Attributes up to the end of the tag, which is left for the caller.
    void attributes(XMLTree::Index node)
    {
        // Carried along so that the tree can append each attribute without walking the list.
        XMLTree::Index previous = XMLTree::none;
        for (;;) {
            const char* before = s_;
            skipSpace();
            // Whatever cannot start a name ends the list, and the caller judges it: startTag()
            // wants '>' or "/>", instruction() wants its narrowed end_.
            if (s_ == end_ || !has(*s_, kNameStart)) return;
            if (s_ == before) fail("Error parsing attribute");
            const XMLTree::Index attribute = tree_.startAttribute(node, previous, name());
            previous = attribute;
            skipSpace();
            if (s_ == end_ || *s_ != '=') fail("Error parsing attribute");
            ++s_;
            skipSpace();
            if (s_ == end_ || (*s_ != '"' && *s_ != '\'')) fail("Error parsing attribute");
            const char quote = *s_++;
            // Only the matching quote ends the value, so a '>' or the other kind of quote may
            // stand inside.
            const auto* close = std::memchr(s_, quote, static_cast<std::size_t>(end_ - s_));
            if (!close) fail("Error parsing attribute");
            const char* valueEnd = static_cast<const char*>(close);
            tree_.endAttributeValue(attribute, decode(s_, valueEnd, true));
            s_ = valueEnd + 1;
            // The closing quote must be followed by white space or by the end of the tag: in
            // a="1"b="2" this fails at the b.
            if (s_ < end_ && !has(*s_, kSpace) && *s_ != '/' && *s_ != '>' && *s_ != '?') {
                fail("Error parsing attribute");
            }
        }
    }

    void endTag()
    {
        const std::string_view closing = name();
        // The size is tested first: with no element open, an end tag would otherwise be compared
        // with the document and could pop it.
        if (open_.size() == 1 || closing != tree_.name(open_.back())) fail("Start-end tags mismatch");
        skipSpace();
        if (s_ == end_ || *s_ != '>') fail("Error parsing end element tag");
        ++s_;
        open_.pop_back();
    }

    // "<?": the XML declaration, kept, or a processing instruction, skipped.
    void instruction()
    {
        if (s_ == end_ || !has(*s_, kNameStart)) fail("Error parsing declaration/processing instruction");
        const std::string_view target = name();
        // The OR sets bit 0x20, which turns an ASCII capital into its small letter (0x58 'X' into
        // 0x78 'x'), so "XML" counts as a declaration too.
        const bool declaration =
            target.size() == 3 && (target[0] | ' ') == 'x' && (target[1] | ' ') == 'm' && (target[2] | ' ') == 'l';
        if (!declaration) return skipPast("?>", "Error parsing declaration/processing instruction");
        // Only the declaration is refused inside an element; other instructions have already been
        // skipped above.
        if (open_.size() > 1) fail("Error parsing document declaration");
        // The declaration ends at the first "?>": its values cannot hold one.
        const std::string_view rest(s_, static_cast<std::size_t>(end_ - s_));
        const auto close = rest.find("?>");
        if (close == std::string_view::npos) fail("Error parsing document declaration");
        const XMLTree::Index node = tree_.addNode(XMLTree::Kind::declaration, target, XMLTree::document);
        // end_ is pulled in to the "?>" so that attributes() cannot read beyond it, and must be
        // put back before run() goes on, or the rest of the document would be lost.
        const char* const documentEnd = end_;
        end_ = s_ + close;
        attributes(node);
        skipSpace();
        // Anything left between the last attribute and the "?>" makes the declaration an error.
        const bool whole = s_ == end_;
        end_ = documentEnd;
        if (!whole) fail("Error parsing document declaration");
        s_ += 2;
    }

    // "<!": a comment, skipped; CDATA, kept; or the document type, skipped.
    void declarationTag()
    {
        if (startsWith("--")) {
            // The opening dashes are passed before the search, so "<!-->" is not taken for a
            // complete comment.
            s_ += 2;
            return skipPast("-->", "Error parsing comment");
        }
        if (startsWith("[CDATA[")) {
            s_ += 7;
            const char* start = s_;
            skipPast("]]>", "Error parsing CDATA section");
            const XMLTree::Index node = tree_.addNode(XMLTree::Kind::cdata, {}, open_.back());
            // s_ now stands behind the "]]>", so the text ends three bytes back.
            tree_.endValue(node, decodeLineEnds(start, s_ - 3));
            return;
        }
        if (startsWith("DOCTYPE") && open_.size() == 1) return documentType();
        fail("Unrecognized tag");
    }

    // Like decode() for text, but an ampersand is an ordinary character: "&amp;" in CDATA keeps
    // all five. The caller must claim the size in the same way.
    std::size_t decodeLineEnds(const char* s, const char* end)
    {
        char* const start = tree_.readText();
        char* out = start;
        while (s < end) {
            if (*s == '\r') {
                *out++ = '\n';
                if (++s < end && *s == '\n') ++s;
            } else {
                *out++ = *s++;
            }
        }
        return static_cast<std::size_t>(out - start);
    }

    // Skips "<!DOCTYPE ... [ ... ]>", minding quoted text, comments, processing instructions and
    // nested declarations; no element may stand inside.
    void documentType()
    {
        // Starts at 1 for the "<!" already consumed. In <!DOCTYPE a [<!ENTITY b "c>d">]> the inner
        // "<!" raises it to 2, the quoted '>' is jumped over, the next '>' brings it to 1 and the
        // last one to 0.
        int depth = 1;
        while (s_ < end_) {
            const char c = *s_;
            if (c == '"' || c == '\'') {
                const auto* close = std::memchr(s_ + 1, c, static_cast<std::size_t>(end_ - s_ - 1));
                // Leaving the loop early, here and below, ends in the failure after it, with s_ at
                // the offending character.
                if (!close) break;
                s_ = static_cast<const char*>(close) + 1;
            } else if (startsWith("<!--")) {
                s_ += 4;
                skipPast("-->", "Error parsing document type declaration");
            } else if (startsWith("<?")) {
                skipPast("?>", "Error parsing document type declaration");
            } else if (startsWith("<!-")) {
                break;
            } else if (startsWith("<!")) {
                ++depth;
                s_ += 2;
            } else if (c == '<') {
                break;
            } else if (c == '>') {
                ++s_;
                if (--depth == 0) return;
            } else {
                ++s_;
            }
        }
        fail("Error parsing document type declaration");
    }

    // Kept for the offsets in error messages.
    const char* begin_;
    const char* s_;
    const char* end_;
    bool keepWhitespace_;
    std::size_t maxDepth_;
    XMLTree& tree_;
    std::vector<XMLTree::Index> open_;
};

} // namespace

void XMLParser::parse(std::span<const std::uint8_t> bytes, bool keepWhitespace, std::size_t maxDepth, XMLTree& tree)
{
    Parser(bytes, keepWhitespace, maxDepth, tree).run();
}

} // namespace kdbx
