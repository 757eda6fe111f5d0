/*
 * Composes a database document as one XML string, then hands it with a filled-in header and
 * attachment list to KDBXDatabase::fromDecrypted. Each entry's two older versions are written
 * first, and their text is nested inside the current one. Entries and attachments are tied
 * together by position alone, so the step of 40 has to agree wherever it appears. Titles and
 * passwords follow from the entry index, while UUIDs, seeds and image data are random, so two
 * builds differ in their bytes.
 */
#include "LargeDatabase.h"

#include <algorithm>

#include "KDBX/container/KDBXFile.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/SecureRandom.h"
#include "KDBX/document/KDBXTime.h"
#include "KDBX/document/KDBXUUID.h"

using namespace kdbx;

namespace benchsupport {

namespace {

// The text is only base64-encoded, which matches the inner stream cipher of none that build
// declares; the two must change together.
std::string protectedValue(const std::string& plain)
{
    return "<Value Protected=\"True\">" + Encoding::base64(toBytes(plain)) + "</Value>";
}

// Neither argument is XML-escaped, so callers may pass only text without markup characters.
std::string field(const std::string& key, const std::string& value)
{
    return "<String><Key>" + key + "</Key><Value>" + value + "</Value></String>";
}

// The version number goes into the usage count, password, notes and recovery code, so the versions
// of an entry really differ. history is empty or a complete History element.
std::string entryXML(const std::string& uuid, int i, int version, const std::string& time, bool attachment,
                     const std::string& history)
{
    const std::string n = std::to_string(i);
    std::string xml = "<Entry><UUID>" + uuid + "</UUID><IconID>0</IconID><Times><CreationTime>" + time +
                      "</CreationTime><LastModificationTime>" + time + "</LastModificationTime><LastAccessTime>" +
                      time + "</LastAccessTime><ExpiryTime>" + time +
                      "</ExpiryTime><Expires>False</Expires><UsageCount>" + std::to_string(version) +
                      "</UsageCount><LocationChanged>" + time + "</LocationChanged></Times>";
    xml += field("Title", "Account " + n);
    xml += field("UserName", "user" + n + "@example.com");
    xml += "<String><Key>Password</Key>" + protectedValue("pw-" + n + "-v" + std::to_string(version) + "-Xy7!q") +
           "</String>";
    xml += field("URL", "https://service" + n + ".example.com/login");
    xml += field("Notes", "Notes for account " + n + ", version " + std::to_string(version) +
                              ". Security questions and recovery codes are kept here.");
    xml += "<String><Key>Recovery code</Key>" + protectedValue("RC-" + n + "-" + std::to_string(version * 7919)) +
           "</String>";
    xml += field("Customer number", std::to_string(100000 + i));
    // Entry 80 refers to binary 2. Only multiples of 40 ask for an attachment, so no two entries
    // share one.
    if (attachment)
        xml += "<Binary><Key>document-" + n + ".pdf</Key><Value Ref=\"" + std::to_string(i / 40) + "\"/></Binary>";
    xml += "<AutoType><Enabled>True</Enabled><DataTransferObfuscation>0</DataTransferObfuscation></AutoType>";
    xml += history;
    xml += "</Entry>";
    return xml;
}

// A scan or photo as stored in a PDF: a little text structure around image
// data that does not compress. 40 to 120 KB, 80 KB on average.
Bytes attachment(int index)
{
    // Index 0 gives 40,000 bytes, index 1 gives 47,919 and index 11 wraps round to 47,108. The
    // remainder stays below 80,001, hence the upper limit of 120,000.
    const std::size_t size = 40000 + static_cast<std::size_t>(index) * 7919 % 80001;
    std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    for (int object = 1; text.size() < 1500; ++object) {
        text += std::to_string(object) +
                " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                "/XObject << /Im" +
                std::to_string(object) + " " + std::to_string(object + 10) + " 0 R >> >> >>\nendobj\n";
    }
    text += "11 0 obj\n<< /Type /XObject /Subtype /Image /Filter /DCTDecode /Length " + std::to_string(size) +
            " >>\nstream\n";
    Bytes data = toBytes(text);
    // The random part fills up what the text left of size; min keeps the unsigned subtraction from
    // wrapping below zero.
    const Bytes image = SecureRandom::bytes(size - std::min(size, data.size()));
    data.insert(data.end(), image.begin(), image.end());
    return data;
}

} // namespace

KDBXDatabase LargeDatabase::build(const std::string& password) const
{
    const bool v4 = majorVersion >= 4;
    const std::string time = KDBXTime::format(KDBXTime::now(), v4);
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
                      "<Generator>Keyloft</Generator><DatabaseName>Benchmark</DatabaseName>"
                      "<MemoryProtection><ProtectPassword>True</ProtectPassword></MemoryProtection></Meta><Root>"
                      "<Group><UUID>" +
                      KDBXUUID::random().base64() + "</UUID><Name>Benchmark</Name>";
    const int groups = 50;
    int index = 0;
    for (int g = 0; g < groups; ++g) {
        xml += "<Group><UUID>" + KDBXUUID::random().base64() + "</UUID><Name>Group " + std::to_string(g) +
               "</Name><IconID>48</IconID>";
        // Integer division: 10,000 entries give 200 per group, and 1,030 give 20 per group, 1,000
        // in all.
        for (int k = 0; k < entries / groups; ++k, ++index) {
            // The history versions carry the same UUID as the current entry.
            const std::string uuid = KDBXUUID::random().base64();
            std::string history = "<History>";
            for (int v = 1; v <= 2; ++v)
                history += entryXML(uuid, index, v, time, false, "");
            history += "</History>";
            xml += entryXML(uuid, index, 3, time, v4 && index % 40 == 0, history);
        }
        xml += "</Group>";
    }
    xml += "</Group></Root></KeePassFile>";

    KDBXDecrypted decrypted;
    KDBXHeader& header = decrypted.header;
    header.majorVersion = static_cast<std::uint16_t>(majorVersion);
    header.minorVersion = v4 ? 0 : 1;
    header.cipher = KDBXCipher::aes256;
    header.compressed = true;
    header.masterSeed = SecureRandom::bytes(32);
    header.encryptionIV = SecureRandom::bytes(16);
    // Version 4 takes its key derivation settings as a dictionary, version 3 as separate header
    // fields.
    if (v4) {
        VariantDictionary kdf;
        const auto aesKDF = KDBXIdentifiers::uuidBytes(KDBXKDF::aesKDF);
        kdf.set("$UUID", Bytes(aesKDF.begin(), aesKDF.end()));
        kdf.set("S", SecureRandom::bytes(32));
        kdf.set("R", VariantDictionary::UInt64{aesKdfRounds});
        header.kdfParameters = kdf;
        // Rounds up, so 10,000 entries get 250 binaries and 41 entries get 2, for indexes 0 and
        // 40.
        for (int b = 0; b < (entries + 39) / 40; ++b)
            decrypted.binaries.push_back({0, attachment(b)});
    } else {
        header.transformSeed = SecureRandom::bytes(32);
        header.transformRounds = aesKdfRounds;
        header.protectedStreamKey = SecureRandom::bytes(32);
        header.streamStartBytes = SecureRandom::bytes(32);
        header.innerStreamCipherID = 2;
    }
    decrypted.xml = toBytes(xml);
    decrypted.innerStreamCipher = KDBXInnerStreamCipher::none;
    return KDBXDatabase::fromDecrypted(std::move(decrypted),
                                       KDBXCredentials::fromKey(SecureString(password), std::nullopt));
}

} // namespace benchsupport
