#include "KDBX/core/XMLDocument.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include <openssl/crypto.h>
#include <pugixml.hpp>
#include <sys/mman.h>

#include "KDBX/core/Encoding.h"

namespace kdbx {

namespace {

// pugixml takes its nodes and text from pages of about 32 KB, thousands of them for a
// large database. Carved from runs of 4 MB that the kernel may back with huge pages,
// they fault in 2 MB at a time instead of 4 KB, a large part of parsing such a document
// otherwise. A run goes back to the system as soon as none of its pages is in use.
class PagePool {
public:
    static constexpr std::size_t slotSize = 33 * 1024;
    static constexpr std::size_t runSize = std::size_t{4} << 20;
    static constexpr std::size_t hugePage = std::size_t{2} << 20;

    static PagePool& instance()
    {
        // Never destroyed: documents in static storage may be freed after it otherwise.
        static PagePool* pool = new PagePool;
        return *pool;
    }

    void* allocate()
    {
        std::lock_guard lock(mutex_);
        if (free_.empty() && !grow()) return nullptr;
        void* slot = free_.back();
        free_.pop_back();
        ++runOf(slot).live;
        return slot;
    }

    void deallocate(void* slot)
    {
        std::lock_guard lock(mutex_);
        auto it = std::prev(runs_.upper_bound(static_cast<unsigned char*>(slot)));
        free_.push_back(slot);
        if (--it->second.live > 0) return;
        unsigned char* base = it->first;
        std::erase_if(free_, [base](void* p) {
            auto* b = static_cast<unsigned char*>(p);
            return b >= base && b < base + runSize;
        });
        ::munmap(base, runSize);
        runs_.erase(it);
    }

private:
    struct Run {
        std::size_t live = 0;
    };

    Run& runOf(void* slot) { return std::prev(runs_.upper_bound(static_cast<unsigned char*>(slot)))->second; }

    bool grow()
    {
        // Mapped with room to spare, then cut to a run that starts on a huge-page boundary.
        const std::size_t mapped = runSize + hugePage;
        void* area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return false;
        auto* start = static_cast<unsigned char*>(area);
        auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(start) + hugePage - 1) &
                                                      ~(hugePage - 1));
        if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
        if (base + runSize < start + mapped) {
            ::munmap(base + runSize, static_cast<std::size_t>(start + mapped - (base + runSize)));
        }
        // Only advice: without huge pages the run works as before.
        ::madvise(base, runSize, MADV_HUGEPAGE);
        runs_.emplace(base, Run{});
        for (std::size_t slot = runSize / slotSize; slot-- > 0;)
            free_.push_back(base + slot * slotSize);
        return true;
    }

    std::mutex mutex_;
    std::map<unsigned char*, Run> runs_;
    std::vector<void*> free_;
};

// pugixml's allocator hooks get no size on free, so each block carries it, and where it came from.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader > sizeof(std::size_t));

// Under AddressSanitizer the pages stay on the heap, where it watches every use of them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolPages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolPages = false;
#else
constexpr bool kPoolPages = true;
#endif
#else
constexpr bool kPoolPages = true;
#endif

void* wipingAllocate(std::size_t size)
{
    // pugixml's pages; anything much smaller stays on the heap.
    const bool pooled = kPoolPages && size >= 16384 && size <= PagePool::slotSize - kHeader;
    auto* block = static_cast<unsigned char*>(pooled ? PagePool::instance().allocate()
                                                     : ::operator new(size + kHeader, std::nothrow));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    block[sizeof size] = pooled ? 1 : 0;
    return block + kHeader;
}

void wipingDeallocate(void* ptr)
{
    if (!ptr) return;
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    const bool pooled = block[sizeof size] != 0;
    OPENSSL_cleanse(block, size + kHeader);
    if (pooled) {
        PagePool::instance().deallocate(block);
    } else {
        ::operator delete(block);
    }
}

// Installed before any document exists: blocks must be freed by the allocator
// that made them.
const bool kAllocatorInstalled = [] {
    pugi::set_memory_management_functions(wipingAllocate, wipingDeallocate);
    return true;
}();

pugi::xml_node wrap(pugi::xml_node_struct* n)
{
    return pugi::xml_node(n);
}

// Elements with a single text child carry it as their own value (the parser
// embeds it), which saves a node per field in large databases.
template <class String> void appendText(pugi::xml_node node, String& out)
{
    out += node.value();
    for (auto c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += c.value();
        } else if (c.type() == pugi::node_element) {
            appendText(c, out);
        }
    }
}

std::vector<XMLElement> selectFrom(const pugi::xpath_node_set& set, auto make)
{
    std::vector<XMLElement> out;
    out.reserve(set.size());
    for (const auto& n : set) {
        if (n.node() && n.node().type() == pugi::node_element) out.push_back(make(n.node().internal_object()));
    }
    return out;
}

// Every XML reader turns a raw carriage return into a line feed, so the ones
// inside values are written as character references; markup never holds one.
class BytesWriter : public pugi::xml_writer {
public:
    Bytes out;
    void write(const void* data, std::size_t size) override
    {
        auto p = static_cast<const std::uint8_t*>(data);
        const auto* end = p + size;
        for (;;) {
            const auto* found =
                static_cast<const std::uint8_t*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            const auto* cr = found ? found : end;
            out.insert(out.end(), p, cr);
            if (cr == end) return;
            static constexpr char reference[] = "&#13;";
            out.insert(out.end(), reference, reference + 5);
            p = cr + 1;
        }
    }
};

// What XML 1.0 cannot carry never enters the document; other KDBX programs drop it too.
// The cleaned copy may hold a secret, so it is wiped.
template <class Set> void setXMLText(std::string_view text, const Set& set)
{
    if (Encoding::isXMLText(text)) return set(text);
    SecureString kept(text.begin(), text.end());
    kept.resize(Encoding::keepXMLText(std::span(reinterpret_cast<std::uint8_t*>(kept.data()), kept.size())));
    set(kept.view());
}

// pugixml escapes a control character as a two-digit reference (&#07;), also the ones XML 1.0
// forbids; only tab, line feed and carriage return may stay. Text never holds a raw "&#",
// since its ampersands are escaped. Returns the length kept.
std::size_t dropControlReferences(std::span<std::uint8_t> xml)
{
    auto isDigit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    std::size_t read = 0;
    std::size_t written = 0;
    while (read < xml.size()) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(xml.data() + read, '&', xml.size() - read));
        const std::size_t amp = found ? static_cast<std::size_t>(found - xml.data()) : xml.size();
        if (written != read) std::memmove(xml.data() + written, xml.data() + read, amp - read);
        written += amp - read;
        read = amp;
        if (read == xml.size()) break;
        const bool reference = xml.size() - read >= 5 && xml[read + 1] == '#' && isDigit(xml[read + 2]) &&
                               isDigit(xml[read + 3]) && xml[read + 4] == ';';
        const int code = reference ? (xml[read + 2] - '0') * 10 + (xml[read + 3] - '0') : -1;
        if (code >= 0 && code < 0x20 && code != '\t' && code != '\n' && code != '\r') {
            read += 5;
        } else {
            xml[written++] = xml[read++];
        }
    }
    return written;
}

} // namespace

std::string_view XMLElement::name() const
{
    return wrap(node_).name();
}

bool XMLElement::is(std::string_view wanted) const noexcept
{
    const char* own = wrap(node_).name();
    return std::strncmp(own, wanted.data(), wanted.size()) == 0 && own[wanted.size()] == '\0';
}

std::string_view XMLElement::leafText() const noexcept
{
    pugi::xml_node n = wrap(node_);
    if (*n.value()) return n.first_child() ? std::string_view() : std::string_view(n.value());
    pugi::xml_node first = n.first_child();
    if (first && !first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) {
        return first.value();
    }
    return {};
}

namespace {

template <class String> String textOf(pugi::xml_node n)
{
    pugi::xml_node first = n.first_child();
    if (!first) return String(n.value());
    if (!first.next_sibling() && !*n.value() &&
        (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) {
        return String(first.value());
    }
    String out;
    appendText(n, out);
    return out;
}

} // namespace

std::string XMLElement::text() const
{
    return textOf<std::string>(wrap(node_));
}

SecureString XMLElement::secureText() const
{
    return textOf<SecureString>(wrap(node_));
}

void XMLElement::setText(std::string_view text)
{
    pugi::xml_node n = wrap(node_);
    while (n.first_child())
        n.remove_child(n.first_child());
    setXMLText(text, [&n](std::string_view kept) {
        // Sets the embedded value, or adds one text child; empty text leaves neither.
        if (!kept.empty() || *n.value()) n.text().set(kept.data(), kept.size());
    });
}

std::optional<std::string_view> XMLElement::attribute(std::string_view name) const
{
    for (auto a = wrap(node_).first_attribute(); a; a = a.next_attribute()) {
        if (name == a.name()) return std::string_view(a.value());
    }
    return std::nullopt;
}

void XMLElement::setAttribute(std::string_view name, std::string_view value)
{
    const std::string key(name);
    pugi::xml_node n = wrap(node_);
    auto a = n.attribute(key.c_str());
    if (!a) a = n.append_attribute(key.c_str());
    setXMLText(value, [&a](std::string_view kept) { a.set_value(kept.data(), kept.size()); });
}

void XMLElement::removeAttribute(std::string_view name)
{
    wrap(node_).remove_attribute(std::string(name).c_str());
}

void XMLElement::renameAttribute(std::string_view from, std::string_view to)
{
    pugi::xml_node n = wrap(node_);
    pugi::xml_attribute source;
    pugi::xml_attribute target;
    for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
        if (!source && from == a.name()) source = a;
        if (!target && to == a.name()) target = a;
    }
    if (!source || source == target) return;
    // Renamed in place: no new attribute, which costs tens of thousands of allocations in a large
    // database, and no second attribute of one name.
    if (!target) {
        source.set_name(std::string(to).c_str());
        return;
    }
    target.set_value(source.value());
    n.remove_attribute(source);
}

XMLElement XMLElement::child(std::string_view name) const
{
    for (auto c = wrap(node_).first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && name == c.name()) return XMLElement(c.internal_object());
    }
    return XMLElement();
}

std::vector<XMLElement> XMLElement::children(std::string_view name) const
{
    std::vector<XMLElement> out;
    for (auto c = wrap(node_).first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && name == c.name()) out.push_back(XMLElement(c.internal_object()));
    }
    return out;
}

XMLElement XMLElement::firstChild() const
{
    for (auto c = wrap(node_).first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return XMLElement(c.internal_object());
    }
    return XMLElement();
}

XMLElement XMLElement::nextSibling() const
{
    for (auto c = wrap(node_).next_sibling(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return XMLElement(c.internal_object());
    }
    return XMLElement();
}

XMLElement XMLElement::parent() const
{
    auto p = wrap(node_).parent();
    if (!p || p.type() != pugi::node_element) return XMLElement();
    return XMLElement(p.internal_object());
}

XMLElement XMLElement::appendChild(std::string_view name, std::optional<std::string_view> text)
{
    auto c = wrap(node_).append_child(std::string(name).c_str());
    XMLElement element(c.internal_object());
    if (text) element.setText(*text);
    return element;
}

void XMLElement::moveTo(XMLElement newParent)
{
    wrap(newParent.node_).append_move(wrap(node_));
}

void XMLElement::moveTo(XMLElement newParent, XMLElement before)
{
    if (!before) return moveTo(newParent);
    wrap(newParent.node_).insert_move_before(wrap(node_), wrap(before.node_));
}

XMLElement XMLElement::insertCopy(XMLElement source, XMLElement before)
{
    pugi::xml_node parent = wrap(node_);
    pugi::xml_node copy = before ? parent.insert_copy_before(wrap(source.node_), wrap(before.node_))
                                 : parent.append_copy(wrap(source.node_));
    return XMLElement(copy.internal_object());
}

namespace {

void appendToken(Bytes& out, std::uint8_t tag, std::string_view text)
{
    const auto size = static_cast<std::uint32_t>(text.size());
    out.push_back(tag);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), text.begin(), text.end());
}

bool isBlank(const char* text)
{
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    }
    return true;
}

} // namespace

void XMLElement::appendCanonicalImpl(Bytes& out, bool (*skip)(const void*, XMLElement), const void* state) const
{
    pugi::xml_node n = wrap(node_);
    appendToken(out, '<', n.name());
    for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
        appendToken(out, '=', a.name());
        appendToken(out, '"', a.value());
    }
    if (*n.value()) appendToken(out, 't', n.value());
    bool hasElements = false;
    for (auto c = n.first_child(); c && !hasElements; c = c.next_sibling())
        hasElements = c.type() == pugi::node_element;
    for (auto c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) {
            const XMLElement child(c.internal_object());
            if (!skip(state, child)) child.appendCanonicalImpl(out, skip, state);
        } else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) &&
                   !(hasElements && isBlank(c.value()))) {
            appendToken(out, 't', c.value());
        }
    }
    out.push_back('>');
}

void XMLElement::detach()
{
    auto n = wrap(node_);
    n.parent().remove_child(n);
    node_ = nullptr;
}

std::vector<XMLElement> XMLElement::select(const char* xpath) const
{
    return selectFrom(wrap(node_).select_nodes(xpath), [](pugi::xml_node_struct* n) { return XMLElement(n); });
}

XMLDocument::XMLDocument() : doc_(std::make_unique<pugi::xml_document>())
{
    (void)kAllocatorInstalled;
}
XMLDocument::~XMLDocument() = default;
XMLDocument::XMLDocument(XMLDocument&&) noexcept = default;
XMLDocument& XMLDocument::operator=(XMLDocument&&) noexcept = default;

namespace {

unsigned parseOptions(bool keepWhitespace)
{
    unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_embed_pcdata;
    if (keepWhitespace) options |= pugi::parse_ws_pcdata;
    return options;
}

void check(const pugi::xml_parse_result& result)
{
    if (!result) {
        throw XMLDocument::ParseError(std::string(result.description()) + " at offset " +
                                      std::to_string(result.offset));
    }
}

// pugixml parses and prints without recursion, but removing a subtree and our
// own walks recurse: the nesting is checked once, without recursion, after parsing.
void checkDepth(const pugi::xml_document& document)
{
    std::size_t depth = 1;
    for (pugi::xml_node n = document.first_child(); n;) {
        if (depth > XMLDocument::maxDepth && n.type() == pugi::node_element) {
            throw XMLDocument::ParseError("elements nest more than " + std::to_string(XMLDocument::maxDepth) +
                                          " levels deep.");
        }
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n) n = n.next_sibling();
    }
}

} // namespace

XMLDocument XMLDocument::parse(std::span<const std::uint8_t> bytes, bool keepWhitespace)
{
    XMLDocument document;
    check(document.doc_->load_buffer(bytes.data(), bytes.size(), parseOptions(keepWhitespace), pugi::encoding_utf8));
    checkDepth(*document.doc_);
    return document;
}

XMLDocument XMLDocument::parseInPlace(Bytes buffer, bool keepWhitespace)
{
    XMLDocument document;
    document.buffer_ = std::move(buffer);
    check(document.doc_->load_buffer_inplace(document.buffer_.data(), document.buffer_.size(),
                                             parseOptions(keepWhitespace), pugi::encoding_utf8));
    checkDepth(*document.doc_);
    return document;
}

XMLDocument XMLDocument::copy() const
{
    XMLDocument out;
    out.doc_->reset(*doc_);
    return out;
}

XMLElement XMLDocument::root() const
{
    auto r = doc_->document_element();
    return r ? XMLElement(r.internal_object()) : XMLElement();
}

std::vector<XMLElement> XMLDocument::select(const char* xpath) const
{
    return selectFrom(doc_->select_nodes(xpath), [](pugi::xml_node_struct* n) { return XMLElement(n); });
}

Bytes XMLDocument::serialize() const
{
    BytesWriter writer;
    // Growing a buffer of tens of megabytes step by step costs more than the writing.
    writer.out.reserve(buffer_.size() + buffer_.size() / 8);
    doc_->save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // Text read from other programs' files may hold what XML 1.0 cannot carry (pugixml accepts
    // it); dropping it here means every strict reader accepts what is written.
    writer.out.resize(Encoding::keepXMLText(writer.out));
    writer.out.resize(dropControlReferences(writer.out));
    return std::move(writer.out);
}

} // namespace kdbx
