#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "KDBX/core/Bytes.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/XMLDocument.h"
#include "KDBX/core/XMLParser.h"
#include "KDBX/core/XMLTree.h"

#include <pugixml.hpp>

using kdbx::XMLDocument;
using kdbx::XMLElement;

namespace {

XMLDocument parse(std::string_view text, bool keepWhitespace = true)
{
    return XMLDocument::parse(kdbx::toBytes(text), keepWhitespace);
}

std::string serialized(const XMLDocument& document)
{
    const kdbx::Bytes bytes = document.serialize();
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> texts(const std::vector<XMLElement>& elements)
{
    std::vector<std::string> out;
    for (const auto& element : elements)
        out.push_back(element.text());
    return out;
}

// Two entries around one whose History holds an older version, plus an entry
// in a subgroup: protected values must come back in reading order.
constexpr std::string_view kLayered =
    "<KeePassFile><Root><Group>"
    "<Entry><UUID>a</UUID><String><Key>Password</Key><Value Protected=\"True\">1</Value></String></Entry>"
    "<Entry><UUID>b</UUID>"
    "<History><Entry><UUID>b</UUID><String><Key>Password</Key><Value Protected=\"True\">2</Value></String></Entry>"
    "</History>"
    "<String><Key>Password</Key><Value Protected=\"True\">3</Value></String></Entry>"
    "<Group><Entry><UUID>c</UUID><String><Key>Password</Key><Value Protected=\"True\">4</Value></String></Entry>"
    "</Group>"
    "<Entry><UUID>d</UUID><String><Key>Password</Key><Value Protected=\"True\">5</Value></String></Entry>"
    "</Group></Root></KeePassFile>";

TEST(XMLDocument, SelectReturnsMatchesAtEveryDepthInDocumentOrder)
{
    const XMLDocument document = parse(kLayered);
    EXPECT_EQ(texts(document.select("//String/Value[@Protected='True']")),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    std::vector<std::string> ids;
    for (const auto& entry : document.select("//Entry[not(ancestor::History)]"))
        ids.push_back(entry.child("UUID").text());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));

    // From a group element, "Entry" is only its direct children.
    const XMLElement rootGroup = document.select("/KeePassFile/Root/Group").at(0);
    EXPECT_EQ(rootGroup.select("Entry").size(), 3u);
    EXPECT_EQ(rootGroup.children("Entry").size(), 3u);
}

TEST(XMLDocument, SelectSkipsNonElementResults)
{
    const XMLDocument document = parse("<A x=\"1\"><B>text</B></A>");
    EXPECT_TRUE(document.select("//B/text()").empty());
    EXPECT_TRUE(document.select("//@x").empty());
    EXPECT_EQ(document.select("//B").size(), 1u);
}

TEST(XMLDocument, WhitespaceOnlyTextSurvivesParseAndSerialize)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"
                            "<KeePassFile>\n\t<Meta>\n\t\t<Generator>x</Generator>\n\t\t<Name> </Name>\n\t</Meta>\n"
                            "\t<Root>  \t  </Root>\n</KeePassFile>";
    const XMLDocument document = parse(xml);
    EXPECT_EQ(serialized(document), xml);
    EXPECT_EQ(document.root().child("Meta").child("Name").text(), " ");

    // Key files are parsed without that option: the blank text is dropped.
    EXPECT_EQ(parse(xml, false).root().child("Meta").child("Name").text(), "");
}

TEST(XMLDocument, DeclarationIsKeptAndNoneIsAdded)
{
    EXPECT_EQ(serialized(parse("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><A/>")),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><A/>");
    EXPECT_EQ(serialized(parse("<A/>")), "<A/>");
}

TEST(XMLDocument, SpecialCharactersInTextAreEscapedAndRoundTrip)
{
    const std::vector<std::string> values = {
        "Tom & Jerry",         "<private>", "a > b",     "&amp; already escaped",   "]]>",
        "\"quoted\" 'single'", "<a>&</a>",  "Ünïcödé ✓", "crlf\r\nand lone\rbreak",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        XMLDocument document = parse("<A><B>old<C/>text</B></A>");
        XMLElement b = document.root().child("B");
        b.setText(value);
        EXPECT_FALSE(b.child("C")) << "setText must replace every child";

        const std::string xml = serialized(document);
        const std::string inner = xml.substr(xml.find("<B>") + 3, xml.rfind("</B>") - xml.find("<B>") - 3);
        EXPECT_EQ(inner.find('<'), std::string::npos) << xml;
        if (value.find('&') != std::string::npos) {
            EXPECT_NE(inner.find("&amp;"), std::string::npos) << xml;
        }

        EXPECT_EQ(parse(xml).root().child("B").text(), value);
    }
}

TEST(XMLDocument, AttributeValuesAreEscapedAndRoundTrip)
{
    XMLDocument document = parse("<A/>");
    document.root().setAttribute("k", "a\"b'<c>&d");
    const XMLDocument back = parse(serialized(document));
    EXPECT_EQ(back.root().attribute("k"), "a\"b'<c>&d");
}

TEST(XMLDocument, EmptyElementsSerializeCompact)
{
    XMLDocument document = parse("<A><B></B><C/><D>x</D></A>");
    XMLElement a = document.root();
    a.child("D").setText("");
    a.appendChild("E");
    a.appendChild("F", "");
    a.appendChild("G", "y");
    EXPECT_EQ(serialized(document), "<A><B/><C/><D/><E/><F/><G>y</G></A>");
}

TEST(XMLDocument, CopyAndSourceChangeIndependently)
{
    XMLDocument source = parse(kLayered);
    const std::string before = serialized(source);
    XMLDocument copy = source.copy();
    EXPECT_EQ(serialized(copy), before);

    for (XMLElement value : copy.select("//String/Value[@Protected='True']")) {
        value.setText("changed");
        value.removeAttribute("Protected");
        value.setAttribute("ProtectInMemory", "True");
    }
    copy.select("//Group/Group").at(0).detach();
    copy.root().appendChild("Extra", "x");
    EXPECT_EQ(serialized(source), before);

    const std::string copied = serialized(copy);
    source.root().child("Root").detach();
    EXPECT_EQ(serialized(copy), copied);
    EXPECT_EQ(copy.select("//Value[@ProtectInMemory='True']").size(), 4u);
}

TEST(XMLDocument, EditsAndCopiesOutliveTheParsedBuffer)
{
    const std::string xml = "<A><V>medium text</V><W>short</W><X/></A>";
    std::optional<kdbx::Bytes> buffer = kdbx::toBytes(xml);
    std::optional<XMLDocument> source = XMLDocument::parse(*buffer, true);
    buffer.reset();
    EXPECT_EQ(serialized(*source), xml);

    // Shorter text may stay where it was read, longer text may not.
    const std::string_view untouched = source->root().child("V").leafText();
    source->root().child("V").setText("tiny");
    source->root().child("W").setText("a good deal longer than before");
    source->root().child("X").setText("new");
    const std::string edited = "<A><V>tiny</V><W>a good deal longer than before</W><X>new</X></A>";
    EXPECT_EQ(serialized(*source), edited);
    EXPECT_EQ(untouched.substr(0, 4), "tiny");

    const XMLDocument copy = source->copy();
    source.reset();
    EXPECT_EQ(serialized(copy), edited);
    EXPECT_EQ(copy.root().child("V").text(), "tiny");
}

// A save swaps each protected value for its longer encrypted form and back: the text goes back
// where it was read, so saving again and again holds no more memory.
TEST(XMLTree, TextSwappedForALongerOneAndBackReturnsToItsPlace)
{
    kdbx::XMLTree tree;
    kdbx::XMLParser::parse(kdbx::toBytes("<A><V>secret</V><W>next</W></A>"), true, 16, tree);
    const auto a = tree.firstChild(kdbx::XMLTree::document);
    const auto v = tree.firstChild(a);
    const auto w = tree.nextSibling(v);
    const std::string_view neighbour = tree.value(w);
    const std::size_t read = tree.textBytes();
    const char* place = tree.value(v).data();
    for (int save = 0; save < 3; ++save) {
        tree.setValue(v, "c2VjcmV0IGVuY3J5cHRlZA==");
        EXPECT_EQ(tree.value(v), "c2VjcmV0IGVuY3J5cHRlZA==");
        tree.setValue(v, "secret");
        EXPECT_EQ(tree.value(v), "secret");
        EXPECT_EQ(tree.value(v).data(), place);
        EXPECT_EQ(tree.textBytes(), read);
    }
    tree.setValue(v, "secret, and longer");
    tree.setValue(v, "short");
    EXPECT_EQ(tree.value(v), "short");
    EXPECT_EQ(tree.value(v).data(), place);
    EXPECT_EQ(neighbour, "next");
}

TEST(XMLDocument, TextJoinsAllDescendantText)
{
    const XMLDocument document = parse("<A>one<B>two<C>three</C></B>four<![CDATA[<five>]]><D/></A>");
    EXPECT_EQ(document.root().text(), "onetwothreefour<five>");
    EXPECT_EQ(document.root().secureText(), "onetwothreefour<five>");
    EXPECT_EQ(document.root().child("B").child("C").secureText(), "three");
    EXPECT_EQ(document.root().child("B").text(), "twothree");
    EXPECT_EQ(document.root().child("D").text(), "");
}

TEST(XMLDocument, AttributesAddReplaceAndRemove)
{
    XMLDocument document = parse("<A><V Protected=\"True\">x</V></A>");
    XMLElement v = document.root().child("V");
    EXPECT_EQ(v.attribute("Protected"), "True");
    EXPECT_FALSE(v.attribute("protected")) << "attribute names are case-sensitive";
    EXPECT_FALSE(v.attribute("ProtectInMemory"));

    v.removeAttribute("Protected");
    v.setAttribute("ProtectInMemory", "True");
    v.setAttribute("ProtectInMemory", "True");
    v.removeAttribute("Missing");
    EXPECT_FALSE(v.attribute("Protected"));
    EXPECT_EQ(serialized(document), "<A><V ProtectInMemory=\"True\">x</V></A>");

    v.setAttribute("ProtectInMemory", "False");
    EXPECT_EQ(v.attribute("ProtectInMemory"), "False");
}

TEST(XMLDocument, RenameAttributeKeepsPlaceAndValueAndNeverDuplicatesAName)
{
    XMLDocument document =
        parse("<A><V Protected=\"True\" x=\"1\">a</V><W x=\"1\" Protected=\"True\" ProtectInMemory=\"False\">b</W>"
              "<X x=\"1\">c</X></A>");
    XMLElement a = document.root();
    a.child("V").renameAttribute("Protected", "ProtectInMemory");
    // The name asked for is there already: it takes the value, and the old one goes.
    a.child("W").renameAttribute("Protected", "ProtectInMemory");
    a.child("X").renameAttribute("Protected", "ProtectInMemory");
    a.child("X").renameAttribute("x", "x");
    EXPECT_EQ(serialized(document),
              "<A><V ProtectInMemory=\"True\" x=\"1\">a</V><W x=\"1\" ProtectInMemory=\"True\">b</W>"
              "<X x=\"1\">c</X></A>");
    // Back and forth, as every save does: a longer name, then the shorter one again.
    for (int round = 0; round < 3; ++round) {
        a.child("V").renameAttribute("ProtectInMemory", "Protected");
        a.child("V").renameAttribute("Protected", "ProtectInMemory");
    }
    EXPECT_EQ(a.child("V").attribute("ProtectInMemory"), "True");
    EXPECT_FALSE(a.child("V").attribute("Protected"));
}

TEST(XMLDocument, ChildrenParentMoveAndDetach)
{
    XMLDocument document = parse("<R><G><N>1</N><E>a</E><N>2</N></G><H><E>b</E></H></R>");
    XMLElement g = document.root().child("G");
    EXPECT_EQ(texts(g.children("N")), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(g.child("N").text(), "1");
    EXPECT_FALSE(g.child("Missing"));
    EXPECT_EQ(g.child("E").parent(), g);
    EXPECT_FALSE(document.root().parent()) << "the document node is not an element";

    XMLElement h = document.root().child("H");
    g.child("E").moveTo(h);
    EXPECT_EQ(serialized(document), "<R><G><N>1</N><N>2</N></G><H><E>b</E><E>a</E></H></R>");

    g.detach();
    EXPECT_EQ(serialized(document), "<R><H><E>b</E><E>a</E></H></R>");
}

TEST(XMLDocument, MalformedInputFailsWithADescription)
{
    for (const std::string_view xml : {"<A><B></A>", "not xml", "<A x=1/>", "<A>"}) {
        SCOPED_TRACE(xml);
        try {
            parse(xml);
            ADD_FAILURE() << "parsed";
        } catch (const XMLDocument::ParseError& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

// Every strict XML reader refuses a document holding these, so they never reach one.
TEST(XMLDocument, TextXMLCannotCarryIsDropped)
{
    const std::string longText = std::string(40, 'x') + "\n\t" + std::string(40, 'y');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xe9", "caf"}, // Latin-1, not UTF-8
        {"a\x07"
         "b\x0b"
         "c\x0c"
         "d\x01"
         "e\x1f",
         "abcde"}, // control characters
        {"keep\ttab\nline\rreturn", "keep\ttab\nline\rreturn"},
        {"\xef\xbf\xbe|\xef\xbf\xbf", "|"},                                         // U+FFFE, U+FFFF
        {"\xed\xa0\x80-\xc0\xaf-\xc3", "--"},                                       // surrogate, overlong, cut sequence
        {"\x7f\xc2\x80 ü ✓ \xf0\x9f\x98\x80", "\x7f\xc2\x80 ü ✓ \xf0\x9f\x98\x80"}, // allowed in XML 1.0
        {longText + "\x02" + longText + "\xff", longText + longText},
    };
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(testing::PrintToString(given));
        XMLDocument document = parse("<A><B/></A>");
        XMLElement b = document.root().child("B");
        b.setText(given);
        b.setAttribute("k", given);
        EXPECT_EQ(b.text(), kept);
        EXPECT_EQ(b.attribute("k"), kept);

        const std::string xml = serialized(document);
        EXPECT_TRUE(kdbx::Encoding::isXMLText(xml)) << xml;
        const XMLDocument back = parse(xml);
        EXPECT_EQ(back.root().child("B").text(), kept);
        EXPECT_EQ(back.root().child("B").attribute("k"), kept);
    }
}

// Another program's file may hold them already (the parser accepts it): the writer drops them.
TEST(XMLDocument, ParsedTextXMLCannotCarryIsNotWritten)
{
    const std::string source = "<A><B>a&#7;b&#x1b;c</B><C><![CDATA[x\x01y]]></C><D n=\"v&#11;w\">caf\xe9 &#xFFFE;!</D>"
                               "<!-- c\x02 --><E>" +
                               std::string(100, 'z') + "\x03" + std::string(100, 'z') + "</E></A>";
    const XMLDocument document = parse(source);
    const std::string xml = serialized(document);
    EXPECT_TRUE(kdbx::Encoding::isXMLText(xml)) << xml;
    const XMLDocument back = parse(xml);
    EXPECT_EQ(back.root().child("B").text(), "abc");
    EXPECT_EQ(back.root().child("C").text(), "xy");
    EXPECT_EQ(back.root().child("D").text(), "caf !");
    EXPECT_EQ(back.root().child("D").attribute("n"), "vw");
    EXPECT_EQ(back.root().child("E").text(), std::string(200, 'z'));
}

// What an independent reader (pugixml, with the options this engine's reader follows) makes
// of a document, written the way ours writes: raw, its declaration kept, carriage returns and
// what XML 1.0 cannot carry handled as our writer does. Empty when it refuses the document.
std::optional<std::string> independentReading(const std::string& xml, bool keepWhitespace)
{
    pugi::xml_document document;
    unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_embed_pcdata;
    if (keepWhitespace) options |= pugi::parse_ws_pcdata;
    if (!document.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8)) return std::nullopt;
    if (!document.document_element()) return std::nullopt;
    // Names that are not UTF-8 XML text cannot be written back, so ours refuses them.
    struct Names : pugi::xml_tree_walker {
        bool clean = true;
        bool for_each(pugi::xml_node& node) override
        {
            clean = clean && kdbx::Encoding::isXMLText(node.name());
            for (const pugi::xml_attribute& a : node.attributes())
                clean = clean && kdbx::Encoding::isXMLText(a.name());
            return clean;
        }
    } names;
    document.traverse(names);
    if (!names.clean) return std::nullopt;
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override
        {
            for (const char c : std::string_view(static_cast<const char*>(data), size))
                out += c == '\r' ? std::string("&#13;") : std::string(1, c);
        }
    } writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // Two-digit references to control characters XML 1.0 forbids are dropped, as is anything
    // else it cannot carry.
    std::string kept;
    for (std::size_t i = 0; i < writer.out.size(); ++i) {
        const std::string_view rest = std::string_view(writer.out).substr(i);
        if (rest.size() >= 5 && rest[0] == '&' && rest[1] == '#' && std::isdigit(static_cast<unsigned char>(rest[2])) &&
            std::isdigit(static_cast<unsigned char>(rest[3])) && rest[4] == ';') {
            const int code = (rest[2] - '0') * 10 + (rest[3] - '0');
            if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') {
                i += 4;
                continue;
            }
        }
        kept += writer.out[i];
    }
    kdbx::Bytes bytes = kdbx::toBytes(kept);
    bytes.resize(kdbx::Encoding::keepXMLText(bytes));
    std::string cleaned(bytes.begin(), bytes.end());
    // The declaration ends at the first "?>", so ">" in its values is escaped.
    if (cleaned.starts_with("<?xml")) {
        bool quoted = false;
        for (std::size_t i = 5; i < cleaned.size() && (quoted || cleaned.compare(i, 2, "?>") != 0); ++i) {
            if (cleaned[i] == '"') quoted = !quoted;
            if (quoted && cleaned[i] == '>') cleaned.replace(i, 1, "&gt;");
        }
    }
    // An element whose text was all dropped is empty, and written so.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = cleaned.find("></", from)) != std::string::npos;) {
        const std::size_t close = cleaned.find('>', at + 3);
        const std::string name = cleaned.substr(at + 3, close - at - 3);
        const std::size_t open = cleaned.rfind('<', at);
        const std::size_t nameEnd = open + 1 + name.size();
        if (cleaned[at - 1] != '/' && cleaned.compare(open + 1, name.size(), name) == 0 &&
            (nameEnd == at || cleaned[nameEnd] == ' ')) {
            out += cleaned.substr(from, at - from) + "/>";
            from = close + 1;
        } else {
            out += cleaned.substr(from, at + 1 - from);
            from = at + 1;
        }
    }
    return out + cleaned.substr(from);
}

std::optional<std::string> ourReading(const std::string& xml, bool keepWhitespace)
{
    try {
        return serialized(parse(xml, keepWhitespace));
    } catch (const XMLDocument::ParseError&) {
        return std::nullopt;
    }
}

// Documents built from markup pieces and mutated at random: both readers accept and refuse the
// same ones and read the same tree from them. Left out: character references to U+0000 (pugixml
// ends the text there, ours keeps what follows), malformed UTF-8 (covered above) and document
// types, whose oddest forms the two skip differently (both skip them whole, expanding nothing).
TEST(XMLDocument, ReadsWhatAnIndependentReaderReads)
{
    const std::vector<std::string> seeds = {
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile>\n\t<Meta>\n\t\t"
        "<Generator>x</Generator>\n\t</Meta>\n\t<Root><Group><Entry><String><Key>Password</Key>"
        "<Value Protected=\"True\">c2VjcmV0</Value></String></Entry></Group></Root>\n</KeePassFile>\n",
        "<A x='1' y=\"a&amp;b&#9;c&#x41;\">one<B>two</B>three<![CDATA[<four>]]><!-- five --><?pi six?></A>",
        "<A>&e;&lt;&gt;&quot;&apos;&#65;&#x3a9;&unknown;&</A>",
        "<A>\r\n<B a=\"\r\n\t\"> \r </B>\r<C/>  </A>",
        "<a:b c-d.e=\"f\"><_x>\xc3\xa9</_x><\xc3\xa9/></a:b>",
    };
    const std::vector<std::string> pieces = {
        "<",   ">",    "/",   "\"",    "'",  "=",    "&",   ";",     "#",     "x",        "!",     "?",
        "[",   "]",    "-",   " ",     "\t", "\n",   "\r",  "a",     "B",     "1",        "&amp;", "<![CDATA[",
        "]]>", "<!--", "-->", "<?xml", "?>", "</B>", "<B>", "&#65;", "&#x7;", "\xc3\xa9",
    };
    std::mt19937 random(20261216);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            std::string xml = seed;
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits && !xml.empty(); ++e) {
                const std::size_t at = random() % (xml.size() + 1);
                switch (random() % 3) {
                case 0:
                    xml.insert(at, pieces[random() % pieces.size()]);
                    break;
                case 1:
                    xml.erase(std::min(at, xml.size() - 1), 1 + random() % 3);
                    break;
                default:
                    xml.replace(std::min(at, xml.size() - 1), 1, pieces[random() % pieces.size()]);
                    break;
                }
            }
            if (xml.find("&#0") != std::string::npos || xml.find("&#x0") != std::string::npos ||
                xml.find('\0') != std::string::npos || !kdbx::Encoding::isValidUTF8(kdbx::toBytes(xml))) {
                continue;
            }
            for (const bool keepWhitespace : {true, false}) {
                const auto expected = independentReading(xml, keepWhitespace);
                const auto actual = ourReading(xml, keepWhitespace);
                ASSERT_EQ(actual, expected) << testing::PrintToString(xml) << " keepWhitespace " << keepWhitespace;
            }
        }
    }
}

} // namespace
