#include "KDBX/core/XMLWriter.h"

#include <string_view>

#include "KDBX/core/Encoding.h"
#include "KDBX/core/XMLTree.h"

namespace kdbx {

namespace {

class Writer {
public:
    explicit Writer(const XMLTree& tree) : tree_(tree)
    {
        // Growing a buffer of tens of megabytes step by step costs more than the writing.
        out_.reserve(tree.textBytes() + tree.nodeCount() * 24 + 64);
    }

    Bytes finish()
    {
        for (auto c = tree_.firstChild(XMLTree::document); c != XMLTree::none; c = tree_.nextSibling(c))
            node(c);
        return std::move(out_);
    }

private:
    void put(std::string_view text) { appendBytes(out_, text.data(), text.size()); }

    // Where text stands decides what must be escaped.
    enum class Place { text, attribute, declaration };

    // Markup characters become entities (">" needs none inside quotes, except in the declaration,
    // which ends at the first "?>"). A carriage return would come back as a line feed, so it is
    // written as a reference; so are tab and line feed in attribute values, which readers turn
    // into spaces. Other control characters cannot be carried at all.
    void escaped(std::string_view text, Place place)
    {
        // Cleaned here rather than by the final pass, so that text of nothing XML can carry
        // leaves its element empty, as it reads back. The copy may hold a secret: it is wiped.
        SecureString kept;
        text = Encoding::xmlTextOf(text, kept);
        const char* s = text.data();
        const char* end = s + text.size();
        while (s < end) {
            const char* run = s;
            while (s < end && !special(*s, place))
                ++s;
            put({run, static_cast<std::size_t>(s - run)});
            if (s == end) return;
            switch (const char c = *s++) {
            case '&':
                put("&amp;");
                break;
            case '<':
                put("&lt;");
                break;
            case '>':
                put("&gt;");
                break;
            case '"':
                put("&quot;");
                break;
            case '\r':
                put("&#13;");
                break;
            case '\t':
                put("&#09;");
                break;
            case '\n':
                put("&#10;");
                break;
            default:
                (void)c;
                break;
            }
        }
    }

    static bool special(char c, Place place)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) return place != Place::text || (c != '\t' && c != '\n');
        if (c == '&' || c == '<') return true;
        if (c == '"') return place != Place::text;
        return c == '>' && place != Place::attribute;
    }

    void attributes(XMLTree::Index node, Place place)
    {
        for (auto a = tree_.firstAttribute(node); a != XMLTree::none; a = tree_.nextAttribute(a)) {
            out_.push_back(' ');
            put(tree_.attributeName(a));
            put("=\"");
            escaped(tree_.attributeValue(a), place);
            out_.push_back('"');
        }
    }

    void node(XMLTree::Index n)
    {
        switch (tree_.kind(n)) {
        case XMLTree::Kind::element:
            return element(n);
        case XMLTree::Kind::text:
            return escaped(tree_.value(n), Place::text);
        case XMLTree::Kind::cdata:
            return cdata(tree_.value(n));
        case XMLTree::Kind::declaration:
            put("<?");
            put(tree_.name(n));
            attributes(n, Place::declaration);
            put("?>");
            return;
        case XMLTree::Kind::document:
            return;
        }
    }

    void element(XMLTree::Index n)
    {
        out_.push_back('<');
        put(tree_.name(n));
        attributes(n, Place::attribute);
        const std::size_t open = out_.size();
        out_.push_back('>');
        escaped(tree_.value(n), Place::text);
        for (auto c = tree_.firstChild(n); c != XMLTree::none; c = tree_.nextSibling(c))
            node(c);
        if (out_.size() == open + 1) {
            out_.back() = '/';
            out_.push_back('>');
            return;
        }
        put("</");
        put(tree_.name(n));
        out_.push_back('>');
    }

    // "]]>" cannot stand inside a section, so it is split across two. Nothing can be escaped
    // here: what XML cannot carry is dropped.
    void cdata(std::string_view text)
    {
        SecureString kept;
        text = Encoding::xmlTextOf(text, kept);
        put("<![CDATA[");
        for (std::size_t split; (split = text.find("]]>")) != std::string_view::npos;) {
            put(text.substr(0, split + 2));
            put("]]><![CDATA[");
            text.remove_prefix(split + 2);
        }
        put(text);
        put("]]>");
    }

    const XMLTree& tree_;
    Bytes out_;
};

} // namespace

Bytes XMLWriter::write(const XMLTree& tree)
{
    return Writer(tree).finish();
}

} // namespace kdbx
