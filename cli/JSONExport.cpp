#include "JSONExport.h"

#include <cstdio>
#include <span>

#include "KDBX/core/Encoding.h"

namespace keyloftcli {

namespace {

void appendPath(std::string& out, const std::vector<std::string>& path)
{
    out += '[';
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += ',';
        JSONExport::appendString(out, path[i]);
    }
    out += ']';
}

void appendField(std::string& out, const char* key, std::string_view value)
{
    out += ",\"";
    out += key;
    out += "\":";
    JSONExport::appendString(out, value);
}

} // namespace

void JSONExport::appendString(std::string& out, std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = bytes[i];
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                // Text from another program's file may be malformed UTF-8: each bad byte
                // becomes U+FFFD, so that the output stays valid JSON.
                const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                if (i + length <= text.size() && kdbx::Encoding::isValidUTF8(std::span(bytes + i, length))) {
                    out.append(text.substr(i, length));
                    i += length - 1;
                } else {
                    out += "\xEF\xBF\xBD";
                }
            }
        }
    }
    out += '"';
}

void JSONExport::write(const kdbx::KDBXDatabase& database, std::ostream& stream)
{
    const auto groups = database.groups();
    const auto entries = database.entries();
    std::string out;
    out.reserve(1 << 16);
    auto flush = [&]() {
        stream.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
    };
    out += "{\"format\":";
    appendString(out, database.formatVersion());
    out += ",\"cipher\":";
    appendString(out, database.cipherName());
    out += ",\"kdf\":";
    appendString(out, database.kdfName());
    out += ",\"compressed\":";
    out += database.header().compressed ? "true" : "false";
    out += ",\"groups\":[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i) out += ',';
        out += "{\"path\":";
        appendPath(out, groups[i].path.names());
        out += ",\"entryCount\":" + std::to_string(groups[i].entryCount);
        appendField(out, "id", groups[i].id.canonical());
        out += '}';
    }
    out += "],\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i) out += ',';
        out += "{\"id\":";
        appendString(out, e.id.canonical());
        appendField(out, "title", e.title);
        appendField(out, "username", e.username);
        appendField(out, "password", e.password.view());
        appendField(out, "url", e.url);
        appendField(out, "notes", e.notes);
        out += ",\"groupPath\":";
        appendPath(out, e.groupPath.names());
        out += ",\"customFields\":{";
        bool first = true;
        for (const auto& [key, value] : e.customFields) {
            if (!first) out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendString(out, value.view());
        }
        out += "},\"attachments\":";
        appendPath(out, e.attachmentNames);
        appendField(out, "created", kdbx::KDBXTime::iso8601(e.created));
        appendField(out, "modified", kdbx::KDBXTime::iso8601(e.modified));
        out += '}';
        if (out.size() > (1 << 15)) flush();
    }
    out += "]}\n";
    flush();
}

} // namespace keyloftcli
