/*
 * Builds KDBX XML by nesting strings: field text goes into entry, entries into group, and either
 * into database, which adds the root group. load then wraps that text in a KDBXDecrypted and
 * passes it to KDBXDatabase::fromDecrypted. Text is pasted in unescaped, so callers must supply
 * valid XML content. header4 and load share the same credentials.
 */
#include "DatabaseFixtures.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace testsupport {

using namespace kdbx;

KDBXCredentials credentials()
{
    return KDBXCredentials::fromKey(SecureString("pw"), std::nullopt);
}

const KDBXHeader& header4()
{
    // Built on the first call and shared by reference afterwards, which is why header31 works on a
    // copy.
    static const KDBXHeader header = [] {
        KDBXDatabase::CreationOptions options;
        options.kdf = KDBXKDF::aesKDF;
        return KDBXDatabase::create("Template", credentials(), options).header();
    }();
    return header;
}

KDBXHeader header31(const KDBXHeader& base)
{
    KDBXHeader header = base;
    header.majorVersion = 3;
    header.minorVersion = 1;
    header.kdfParameters.reset();
    header.transformSeed = Bytes(32, 1);
    header.transformRounds = 6000;
    header.protectedStreamKey = Bytes(32, 2);
    header.streamStartBytes = Bytes(32, 3);
    header.innerStreamCipherID = 2;
    // Serialized last so the bytes reflect the fields set above; the copy still carries those of
    // `base`.
    header.rawBytes = header.serialize();
    return header;
}

KDBXUUID idOf(int n)
{
    KDBXUUID id;
    // The cast keeps the low 8 bits, so 257 gives the same id as 1.
    id.bytes.fill(static_cast<std::uint8_t>(n));
    return id;
}

std::string uuidText(int n)
{
    return idOf(n).base64();
}

std::string field(const std::string& key, const std::string& value, const std::string& attributes)
{
    return "<String><Key>" + key + "</Key><Value" + attributes + ">" + value + "</Value></String>";
}

std::string protectedField(const std::string& key, const std::string& base64)
{
    return field(key, base64, " Protected=\"True\"");
}

std::string entry(int n, const std::string& body)
{
    return "<Entry><UUID>" + uuidText(n) + "</UUID>" + body + "</Entry>";
}

std::string group(int n, const std::string& name, const std::string& body)
{
    return "<Group><UUID>" + uuidText(n) + "</UUID><Name>" + name + "</Name>" + body + "</Group>";
}

std::string database(const std::string& rootBody)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
           "<KeePassFile><Meta><Generator>test</Generator></Meta><Root><Group><UUID>" +
           uuidText(0xEE) + "</UUID><Name>Root</Name>" + rootBody + "</Group></Root></KeePassFile>";
}

std::string nestedGroups(std::size_t depth, std::size_t leaves)
{
    std::string body;
    // Nested groups all share id 1 and leaves all share id 3, so ids repeat here. With depth 0 the
    // entry and leaves sit directly in the root group.
    for (std::size_t i = 0; i < depth; ++i)
        body += "<Group><UUID>" + uuidText(1) + "</UUID><Name>g</Name>";
    body += entry(2, field("Title", "deep"));
    for (std::size_t i = 0; i < leaves; ++i)
        body += group(3, "leaf", "");
    for (std::size_t i = 0; i < depth; ++i)
        body += "</Group>";
    return database(body);
}

KDBXDatabase load(const std::string& xml, KDBXInnerStreamCipher cipher, const Bytes& key, const KDBXHeader& header,
                  std::vector<KDBXBinary> binaries)
{
    KDBXDecrypted decrypted;
    decrypted.header = header;
    decrypted.xml = toBytes(xml);
    decrypted.innerStreamCipher = cipher;
    decrypted.innerStreamKey = key;
    decrypted.binaries = std::move(binaries);
    return KDBXDatabase::fromDecrypted(std::move(decrypted), credentials());
}

} // namespace testsupport
