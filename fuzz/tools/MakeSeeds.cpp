// Writes small valid inputs for every fuzz target into DIR/<target>/:
// databases with minimal key-derivation cost and the password "fuzz".
//   fuzz-make-seeds DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "KDBX/container/GZip.h"
#include "KDBX/container/KDBXFile.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/SecureRandom.h"
#include "KDBX/document/KDBXDatabase.h"
#include "KDBX/document/KDBXTime.h"
#include "KDBX/document/KDBXUUID.h"

using namespace kdbx;
namespace fs = std::filesystem;

namespace {

// Set once by main before the first put(), which places every seed below it.
fs::path root;

void put(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes)
{
    // An existing folder is no error here, so each put() can ask for its target folder without
    // checking.
    fs::create_directories(root / target);
    // Opening truncates, so running the tool again replaces seeds of the same name.
    std::ofstream out(root / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put(const std::string& target, const std::string& name, const std::string& text)
{
    // Views the text as raw bytes without a terminating zero; the span is used only while text is
    // alive.
    put(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds a database with one nested group holding one entry, which has a protected password, an
// attachment reference and a history item. The history item repeats the UUID of its entry, as an
// older state of the same entry.
std::string sampleXML(int major)
{
    // The time style follows the major version, the same switch that the v4 and v3 time seeds use.
    const std::string time = KDBXTime::format(KDBXTime::now(), major >= 4);
    // The protected value is plain Base64 with no stream cipher applied, which suits the document
    // target because it sets the inner cipher to none.
    const std::string password = Encoding::base64(toBytes("secret"));
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta><Generator>Keyloft"
           "</Generator><DatabaseName>Seed</DatabaseName></Meta><Root><Group><UUID>" +
           KDBXUUID::random().base64() + "</UUID><Name>Seed</Name><Group><UUID>" + KDBXUUID::random().base64() +
           "</UUID><Name>Mail</Name><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Times><CreationTime>" + time +
           "</CreationTime><LastModificationTime>" + time +
           "</LastModificationTime></Times><String><Key>Title</Key><Value>Inbox</Value></String><String><Key>"
           "Password</Key><Value Protected=\"True\">" +
           password +
           "</Value></String><Binary><Key>a.txt</Key>"
           "<Value Ref=\"0\"/></Binary><History><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><String><Key>Password"
           "</Key><Value Protected=\"True\">" +
           password +
           "</Value></String></Entry></History></Entry></Group>"
           "</Group></Root></KeePassFile>";
}

// Fills a header by hand for the wanted version, wraps the sample XML in it and returns the
// serialized file. For major versions below 4 the kdf argument has no effect, since that branch
// sets only the transform fields.
Bytes database(int major, int minor, KDBXCipher cipher, KDBXKDF kdf, bool compressed)
{
    KDBXDecrypted decrypted;
    KDBXHeader& h = decrypted.header;
    h.majorVersion = static_cast<std::uint16_t>(major);
    h.minorVersion = static_cast<std::uint16_t>(minor);
    h.cipher = cipher;
    h.compressed = compressed;
    h.masterSeed = SecureRandom::bytes(32);
    // ChaCha20 takes a 12-byte nonce, while AES in CBC mode needs an IV of one 16-byte block.
    h.encryptionIV = SecureRandom::bytes(cipher == KDBXCipher::chacha20 ? 12 : 16);
    if (major < 4) {
        h.transformSeed = SecureRandom::bytes(32);
        h.transformRounds = 10;
        h.protectedStreamKey = SecureRandom::bytes(32);
        h.streamStartBytes = SecureRandom::bytes(32);
        h.innerStreamCipherID = 2;
    } else {
        VariantDictionary p;
        const auto uuid = KDBXIdentifiers::uuidBytes(kdf);
        // The dictionary stores the identifier as a byte array, so the fixed-size value is copied
        // into Bytes.
        p.set("$UUID", Bytes(uuid.begin(), uuid.end()));
        p.set("S", SecureRandom::bytes(32));
        if (kdf == KDBXKDF::aesKDF) {
            p.set("R", VariantDictionary::UInt64{10});
        } else {
            p.set("P", VariantDictionary::UInt32{1});
            p.set("M", VariantDictionary::UInt64{65536});
            p.set("I", VariantDictionary::UInt64{1});
            p.set("V", VariantDictionary::UInt32{19});
        }
        h.kdfParameters = p;
        // Being the first binary, this is the one that Ref="0" in the sample XML points to.
        decrypted.binaries.push_back({1, toBytes("attachment")});
    }
    decrypted.xml = toBytes(sampleXML(major));
    // The header reference h points into decrypted, so everything has to be filled in before this
    // move.
    const auto db =
        KDBXDatabase::fromDecrypted(std::move(decrypted), KDBXCredentials::fromKey(SecureString("fuzz"), std::nullopt));
    return db.serialize();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz-make-seeds DIR\n";
        return 2;
    }
    root = argv[1];
    const struct {
        const char* name;
        int major, minor;
        KDBXCipher cipher;
        KDBXKDF kdf;
        bool compressed;
    } files[] = {
        {"v31-aes-gzip.kdbx", 3, 1, KDBXCipher::aes256, KDBXKDF::aesKDF, true},
        {"v31-chacha-plain.kdbx", 3, 1, KDBXCipher::chacha20, KDBXKDF::aesKDF, false},
        {"v40-aes-aeskdf.kdbx", 4, 0, KDBXCipher::aes256, KDBXKDF::aesKDF, true},
        {"v40-chacha-argon2d.kdbx", 4, 0, KDBXCipher::chacha20, KDBXKDF::argon2d, false},
        {"v41-aes-argon2id.kdbx", 4, 1, KDBXCipher::aes256, KDBXKDF::argon2id, true},
    };
    for (const auto& f : files) {
        const Bytes file = database(f.major, f.minor, f.cipher, f.kdf, f.compressed);
        put("decrypt", f.name, file);
        // Parsing the finished file again yields the header bytes exactly as written, which become
        // a seed of their own.
        const auto header = KDBXHeader::parse(file);
        put("header", f.name, header.rawBytes);
        // database() fills these parameters only for major version 4, so the 3.1 files give no
        // dictionary seed.
        if (header.kdfParameters) put("variant_dictionary", f.name, header.kdfParameters->serialize());
    }
    put("document", "v4.xml", sampleXML(4));
    put("document", "v3.xml", sampleXML(3));
    put("gzip", "small.gz", GZip::compress(toBytes(sampleXML(4))));
    // A valid stream with no content, for the path where decompression yields zero bytes.
    put("gzip", "empty.gz", GZip::compress(Bytes()));
    put("key_file", "v1.key",
        "<?xml version=\"1.0\"?><KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</Data></Key></KeyFile>");
    // Spaces and a line break split the hex digits, so the seed also covers whitespace inside the
    // data.
    put("key_file", "v2.keyx",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeyFile><Meta><Version>2.0</Version></Meta><Key>"
        "<Data Hash=\"630DCD29\">00010203 04050607 08090A0B 0C0D0E0F\n10111213 14151617 18191A1B 1C1D1E1F</Data>"
        "</Key></KeyFile>");
    // 64 hex digits for 32 bytes, with no XML around them; raw.key below holds 32 bytes directly.
    put("key_file", "hex.key", std::string("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    put("key_file", "raw.key", SecureRandom::bytes(32));
    put("time", "v4", KDBXTime::format(KDBXTime::now(), true));
    put("time", "v3", KDBXTime::format(KDBXTime::now(), false));
    // Combines a leap day, a fraction of a second and a zone offset; in UTC it is 11:30:45.250.
    put("time", "offset", std::string("2024-02-29T12:30:45.250+01:00"));
    return 0;
}
