// Key-file forms and the composite key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "KDBX/container/KDBXCredentials.h"
#include "KDBX/core/Digest.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"
#include "TestSupport.h"

using namespace kdbx;
using testsupport::errorOf;
using testsupport::hex;

namespace {

// The digit pairs run from 00 to 1f, so decoding this text gives the same bytes as range(32).
// Tests below rely on that equality.
const std::string kHex64 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

Bytes sha256(const Bytes& data)
{
    return Digest::sha256(data);
}

// Values count up from start and wrap past 255 through the cast. For example, range(32, 0xE0) ends
// exactly at 0xFF, and range(64, 0x80) covers 0x80 to 0xBF.
Bytes range(std::size_t n, std::uint8_t start = 0)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

// Wraps data in a Key element without escaping it, so callers pass whole elements such as a Data
// tag with its attributes. An empty version leaves out the Meta element altogether, which differs
// from a Version element with no text.
std::string xmlKeyFile(const std::string& version, const std::string& data)
{
    std::string meta = version.empty() ? "" : "\t<Meta>\n\t\t<Version>" + version + "</Version>\n\t</Meta>\n";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeyFile>\n" + meta + "\t<Key>\n\t\t" + data +
           "\n\t</Key>\n</KeyFile>\n";
}

// The first four bytes of SHA-256 of `key`, as the Hash attribute carries them.
std::string checksum(const Bytes& key, bool upper)
{
    const Bytes digest = sha256(key);
    // Four bytes become eight hex digits, the length of the Hash attribute's value.
    std::string text = Encoding::hex(std::span(digest).first(4));
    if (upper) {
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Runs the reduction just for the error it throws; the key itself is dropped.
KDBXError keyFileError(const Bytes& file)
{
    return errorOf([&] { KDBXCredentials::keyFileKey(file); });
}

TEST(Credentials, KeyFileFormsAcceptedByLengthAndContent)
{
    // The bytes are 0xE0 to 0xFF. 0xE0 opens a multi-byte UTF-8 sequence and 0xE1 cannot continue
    // it, so the file cannot pass as text.
    Bytes raw32 = range(32, 0xE0); // not UTF-8
    // 26 letters and 6 digits make 32 bytes, so the length alone decides, even for readable text.
    Bytes text32 = toBytes("abcdefghijklmnopqrstuvwxyz012345");
    Bytes raw33 = range(33);
    Bytes hex64 = toBytes(kHex64);
    std::string upper = kHex64;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Bytes hex64Upper = toBytes(upper);
    // Trimming leaves 62 digits: hashed, not taken as 31 bytes.
    Bytes hexPadded = toBytes(" " + kHex64.substr(0, 62) + "\n");
    // A line break inside: trimmed text still has it.
    Bytes hexBroken = toBytes(kHex64.substr(0, 31) + "\n" + kHex64.substr(32));
    // 63 digits and a g keep the length at 64, so the content check is what refuses the hex form
    // here.
    Bytes hexNonDigit = toBytes(kHex64.substr(0, 63) + "g");
    // 65 bytes in total. The newline is not trimmed away first, so the file misses the 64-byte
    // form and is hashed with its newline.
    Bytes hexPlusNewline = toBytes(kHex64 + "\n");
    // None of the bytes 0x80 to 0xBF is an ASCII hex digit. Unlike a 32-byte file, a 64-byte one
    // has no raw form to fall back on.
    Bytes raw64 = range(64, 0x80);
    Bytes notUTF8WithTag = toBytes("<KeyFile><Key><Data>");
    // The tags take 20 bytes and the resize adds 12 bytes of 0xFF, which never occur in UTF-8. The
    // 32-byte rule then applies despite the tag.
    notUTF8WithTag.resize(32, 0xFF);
    Bytes notUTF8Long = toBytes("<KeyFile><Key><Data>abc</Data></Key></KeyFile>");
    // 0xC0 is never valid in UTF-8. The file is 47 bytes long, so it fits neither the 32-byte nor
    // the 64-byte form, and hashing is what remains.
    notUTF8Long.push_back(0xC0);

    struct Case {
        const char* name;
        Bytes file;
        Bytes key;
    };
    // Where the key column repeats the file, the bytes are used unchanged; where it holds sha256
    // of the file, no special form matched. The hashed rows cover the whole file, including blanks
    // and line breaks.
    const std::vector<Case> cases = {
        {"32 raw bytes used as is", raw32, raw32},
        {"32 bytes of text used as is", text32, text32},
        {"33 bytes hashed", raw33, sha256(raw33)},
        {"31 bytes hashed", range(31), sha256(range(31))},
        {"empty file hashed", Bytes{}, sha256(Bytes{})},
        {"64 hex digits", hex64, range(32)},
        {"64 upper-case hex digits", hex64Upper, range(32)},
        {"62 hex digits in 64 bytes hashed", hexPadded, sha256(hexPadded)},
        {"64 bytes with a line break inside hashed", hexBroken, sha256(hexBroken)},
        {"64 bytes with a non-hex digit hashed", hexNonDigit, sha256(hexNonDigit)},
        {"64 hex digits plus newline hashed", hexPlusNewline, sha256(hexPlusNewline)},
        {"64 raw bytes hashed, never used raw", raw64, sha256(raw64)},
        {"non-UTF-8 32 bytes with <KeyFile used as is", notUTF8WithTag, notUTF8WithTag},
        {"non-UTF-8 file with <KeyFile hashed", notUTF8Long, sha256(notUTF8Long)},
        {"text without <KeyFile hashed", toBytes("<Key><Data>AAAA</Data></Key>"),
         sha256(toBytes("<Key><Data>AAAA</Data></Key>"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KDBXCredentials::keyFileKey(c.file), c.key) << c.name;
    }
}

TEST(Credentials, XMLKeyFiles)
{
    // The two keys start at 7 and 9, so they differ from each other and from the plain range(32)
    // used elsewhere.
    const Bytes key32 = range(32, 7);
    const Bytes key16 = range(16, 9);
    const std::string b64 = Encoding::base64(key32);
    // 2.0 data as KeePass writes it: groups of eight digits over two lines.
    std::string grouped;
    const std::string digits = Encoding::hex(key32);
    // 64 digits give eight groups. A line break comes before the groups at 0 and 32 and a space
    // before the others, so each line holds four groups.
    for (std::size_t i = 0; i < digits.size(); i += 8) {
        grouped += (i % 32 == 0 ? "\n\t\t\t" : " ") + digits.substr(i, 8);
    }
    // Line breaks, tabs and spaces pass through toupper unchanged, so the grouping survives.
    for (auto& c : grouped)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    grouped += "\n\t\t";

    struct Case {
        const char* name;
        std::string file;
        Bytes key;
    };
    // With a Hash attribute the data is read as hex, checked against the checksum, and kept at its
    // own length. Without one it is read as base64 and has to give 32 bytes. White space inside
    // the data is ignored in both forms.
    const std::vector<Case> cases = {
        {"1.0 base64", xmlKeyFile("1.00", "<Data>" + b64 + "</Data>"), key32},
        {"1.0 base64 broken over lines",
         xmlKeyFile("1.0", "<Data>\n  " + b64.substr(0, 20) + "\n  " + b64.substr(20) + "\n</Data>"), key32},
        {"1.0 without Meta", xmlKeyFile("", "<Data>" + b64 + "</Data>"), key32},
        {"2.0 grouped hex, upper-case Hash",
         xmlKeyFile("2.0", "<Data Hash=\"" + checksum(key32, true) + "\">" + grouped + "</Data>"), key32},
        {"2.0 lower-case Hash",
         xmlKeyFile("2.0", "<Data Hash=\"" + checksum(key32, false) + "\">" + digits + "</Data>"), key32},
        {"2.0 key of 16 bytes kept at its length",
         xmlKeyFile("2.0", "<Data Hash=\"" + checksum(key16, false) + "\">" + Encoding::hex(key16) + "</Data>"), key16},
        // The version text never picks the form: the Hash attribute does.
        {"Hash attribute under version 1.0",
         xmlKeyFile("1.0", "<Data Hash=\"" + checksum(key16, false) + "\">" + Encoding::hex(key16) + "</Data>"), key16},
        {"version 2.0 without Hash is base64", xmlKeyFile("2.0", "<Data>" + b64 + "</Data>"), key32},
        {"byte-order mark", "\xEF\xBB\xBF" + xmlKeyFile("1.0", "<Data>" + b64 + "</Data>"), key32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KDBXCredentials::keyFileKey(toBytes(c.file)), c.key) << c.name;
    }
}

// Once a file counts as an XML key file, a fault in it is reported. Hashing it instead would
// quietly yield a key that opens nothing, and the user would never learn that the key file is
// damaged.
TEST(Credentials, XMLKeyFileFaultsNeverFallBackToHashing)
{
    const Bytes key32 = range(32, 7);
    const std::string digits = Encoding::hex(key32);
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    };
    // Data that decodes to the wrong length gets the length message, with the version as written
    // or "unknown" when there is none. Undecodable hex is reported as bad hex rather than as a
    // checksum mismatch, so decoding comes before the comparison.
    const std::vector<Case> cases = {
        {"1.0 with 16 bytes", xmlKeyFile("1.00", "<Data>" + Encoding::base64(range(16)) + "</Data>"),
         "expected a 32-byte key, got 16 bytes (version 1.00)."},
        {"1.0 with 33 bytes and no version", xmlKeyFile("", "<Data>" + Encoding::base64(range(33)) + "</Data>"),
         "expected a 32-byte key, got 33 bytes (version unknown)."},
        {"empty Data element", xmlKeyFile("1.0", "<Data/>"), "expected a 32-byte key, got 0 bytes (version 1.0)."},
        {"base64 with padding in the middle", xmlKeyFile("1.0", "<Data>QQ==QUFB</Data>"),
         "the <Data> element is not valid base64."},
        {"a lone base64 character", xmlKeyFile("1.0", "<Data>A</Data>"), "the <Data> element is not valid base64."},
        {"2.0 wrong Hash", xmlKeyFile("2.0", "<Data Hash=\"00000000\">" + digits + "</Data>"),
         "the v2.0 checksum does not match; the key file is corrupt."},
        {"2.0 Hash with blanks is not trimmed",
         xmlKeyFile("2.0", "<Data Hash=\" " + checksum(key32, false) + "\">" + digits + "</Data>"),
         "the v2.0 checksum does not match; the key file is corrupt."},
        {"2.0 non-hex data", xmlKeyFile("2.0", "<Data Hash=\"00000000\">" + digits.substr(0, 62) + "zz</Data>"),
         "the v2.0 <Data> element is not valid hex."},
        {"2.0 odd digit count", xmlKeyFile("2.0", "<Data Hash=\"00000000\">" + digits.substr(1) + "</Data>"),
         "the v2.0 <Data> element is not valid hex."},
        {"no Key/Data", xmlKeyFile("1.0", "<Other>" + Encoding::base64(key32) + "</Other>"), "no <Key><Data> element."},
        {"Data outside Key", "<KeyFile><Data>" + Encoding::base64(key32) + "</Data></KeyFile>",
         "no <Key><Data> element."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyFileError(toBytes(c.file)), KDBXError::malformedKeyFile(c.text)) << c.name;
    }

    // Text that mentions <KeyFile but is no XML document: the parser's reason follows the prefix.
    for (const std::string text :
         {"<KeyFile", "<KeyFile><Key><Data>AAAA</Data></Key>", "notes about <KeyFile> files"}) {
        // The parser words its own reason, so these cases compare the kind and the prefix instead
        // of the whole text.
        const KDBXError e = keyFileError(toBytes(text));
        EXPECT_EQ(e.kind(), KDBXError::Kind::malformedKeyFile) << text;
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a starts-with test.
        EXPECT_EQ(e.text().rfind("could not parse the XML: ", 0), 0u) << e.text();
        EXPECT_GT(e.text().size(), std::string("could not parse the XML: ").size()) << e.text();
    }
    // Even when exactly 32 or 64 bytes long.
    std::string padded32 = "<KeyFile>";
    // Nine tag characters and 23 letters make 32 bytes of valid text. By length this would be a
    // raw key, so the XML test has to come before the length rule.
    padded32.resize(32, 'A');
    EXPECT_EQ(keyFileError(toBytes(padded32)).kind(), KDBXError::Kind::malformedKeyFile);
}

// The expected values are literals, so the check does not go through Digest. An empty password
// still counts as a part: with the same key, its composite differs from the key-only row.
TEST(Credentials, CompositeKey)
{
    const Bytes key = range(32);
    struct Case {
        const char* name;
        std::optional<SecureString> password;
        std::optional<Bytes> keyFileData;
        const char* composite;
    };
    const std::vector<Case> cases = {
        {"password only", SecureString("hunter2"), std::nullopt,
         "a3e27ab2948b680e60d429860fdd62b24763cd0e02518b9cdc90d1387247495b"},
        {"UTF-8 password",
         SecureString("p\xC3\xA4"
                      "ssw\xC3\xB6"
                      "rd"),
         std::nullopt, "e2cd1a228188f0703ba30ffe5e1bc013f0ae431d6213e97a9d2b42f78079ceab"},
        {"empty password", SecureString(""), std::nullopt,
         "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        {"key only", std::nullopt, key, "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"},
        {"password and key", SecureString("hunter2"), key,
         "4b2c3e379677e986478e717777ee221b03821a57ebf1bd65fc04c63fb88d3fe5"},
        {"empty password and key", SecureString(""), key,
         "0588e395269f0215b577b456fd7b087be1252124cce2717807e396475a73bd0d"},
    };
    for (const auto& c : cases) {
        const auto credentials = KDBXCredentials::fromKey(c.password, c.keyFileData);
        EXPECT_EQ(credentials.compositeKey(), hex(c.composite)) << c.name;
    }

    // The bytes constructor reduces the file first: a 64-hex file gives the same key as its bytes.
    const KDBXCredentials fromFile(std::optional<SecureString>{}, std::optional<Bytes>(toBytes(kHex64)));
    // The hex text was decoded to its 32 bytes, so the composite below equals that of the key-only
    // row.
    EXPECT_EQ(fromFile.keyFileData, key);
    EXPECT_EQ(fromFile.compositeKey(), hex("630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd"));
    EXPECT_FALSE(fromFile.password.has_value());
}

TEST(Credentials, SomethingIsRequiredAndFilesAreReadWhole)
{
    const KDBXError required = KDBXError::malformedKeyFile("A password, a key file, or both are required.");
    EXPECT_EQ(required.description(), "The key file is not valid: A password, a key file, or both are required.");
    // The typed empty optionals select the path or the bytes constructor. Both, and fromKey,
    // refuse a missing password together with a missing key file, with the same error.
    EXPECT_EQ(errorOf([] { KDBXCredentials(std::nullopt, std::optional<std::filesystem::path>{}); }), required);
    EXPECT_EQ(errorOf([] { KDBXCredentials(std::nullopt, std::optional<Bytes>{}); }), required);
    EXPECT_EQ(errorOf([] { KDBXCredentials::fromKey(std::nullopt, std::nullopt); }), required);

    const KDBXCredentials passwordOnly(SecureString("x"), std::optional<std::filesystem::path>{});
    EXPECT_FALSE(passwordOnly.keyFileData.has_value());

    testsupport::TempDir dir;
    // 33 bytes fit no special form, so the key is a hash of the whole file. A read that stopped at
    // 32 bytes would give a different key.
    const Bytes raw = range(33);
    testsupport::writeFile(dir / "k.key", raw);
    const KDBXCredentials fromPath(std::nullopt, std::optional<std::filesystem::path>(dir / "k.key"));
    EXPECT_EQ(fromPath.keyFileData, sha256(raw));

    // A broken key file fails the constructor; a missing one is the platform's error.
    testsupport::writeFile(dir / "bad.key", toBytes(xmlKeyFile("1.0", "<Data/>")));
    EXPECT_THROW(KDBXCredentials(SecureString("x"), std::optional<std::filesystem::path>(dir / "bad.key")), KDBXError);
    // A path that cannot be opened stays a system_error, so a caller can tell a missing file from
    // a malformed one.
    EXPECT_THROW(KDBXCredentials(SecureString("x"), std::optional<std::filesystem::path>(dir / "absent.key")),
                 std::system_error);
}

// The constructor throws when the file is refused, so the optional holds a value whenever it is
// dereferenced. Returning by value keeps the bytes alive after the temporary credentials are gone.
Bytes keyFileDataAt(const std::filesystem::path& path)
{
    return *KDBXCredentials(std::nullopt, std::optional<std::filesystem::path>(path)).keyFileData;
}

TEST(Credentials, OnlyRegularFilesAreKeyFiles)
{
    testsupport::TempDir dir;
    const std::filesystem::path fifo = dir / "pipe";
    // An ordinary blocking open of a pipe waits for a writer, so reading it like a file would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const KDBXError notRegular =
        KDBXError::malformedKeyFile("it is not a regular file (a device, a pipe or a folder cannot be a key file).");
    // An endless device, a pipe nobody writes to and a folder: each fails at once, reading nothing.
    for (const std::filesystem::path& path : {std::filesystem::path("/dev/zero"), fifo, dir.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(errorOf([&] { keyFileDataAt(path); }), notRegular);
    }
}

TEST(Credentials, LargeKeyFilesAreHashedWhateverTheyHold)
{
    testsupport::TempDir dir;
    // A pseudo-random file of a few MiB, like a photo: the key is SHA-256 of all of it.
    Bytes photo(3 * (std::size_t{1} << 20) + 12345);
    // A fixed seed gives the same bytes on each run. The size is 3158073 bytes, not a multiple of
    // 1 MiB, so a reader working in blocks also has to hash a short last piece.
    std::uint32_t state = 7;
    for (auto& b : photo) {
        // Unsigned overflow wraps modulo 2^32, which this generator counts on.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    testsupport::writeFile(dir / "photo.jpg", photo);
    EXPECT_EQ(keyFileDataAt(dir / "photo.jpg"), sha256(photo));

    // The key-file forms are tried up to 1 MiB only: past it, even XML naming <KeyFile is hashed.
    const Bytes key = range(32, 9);
    const std::string xml = xmlKeyFile("1.0", "<Data>" + Encoding::base64(key) + "</Data>");
    // The spaces go between the XML declaration and the root element, where XML allows them;
    // before the declaration they would make the file malformed. size must not be below
    // xml.size(), or the unsigned subtraction wraps.
    auto paddedTo = [&](std::size_t size) {
        std::string text = xml;
        text.insert(text.find("<KeyFile>"), std::string(size - xml.size(), ' '));
        return toBytes(text);
    };
    const std::size_t MiB = std::size_t{1} << 20;
    // Exactly 1048576 bytes still counts as a key-file form, so the limit is inclusive.
    testsupport::writeFile(dir / "limit.key", paddedTo(MiB));
    EXPECT_EQ(keyFileDataAt(dir / "limit.key"), key);
    // One more space changes the outcome: the same XML is now hashed as plain bytes.
    const Bytes over = paddedTo(MiB + 1);
    testsupport::writeFile(dir / "over.key", over);
    EXPECT_EQ(keyFileDataAt(dir / "over.key"), sha256(over));
}

TEST(Credentials, PeerKeyFilesGiveTheKeysThePeersExpect)
{
    const auto peers = testsupport::peersDir();
    // Without the corpus the test is skipped and shown as such, not counted as passed.
    if (!peers || !std::filesystem::exists(*peers / "gokeepasslib" / "keyfiles.json")) {
        GTEST_SKIP() << "peer corpus not present";
    }
    const auto folder = *peers / "gokeepasslib";
    std::ifstream in(folder / "keyfiles.json");
    const auto list = nlohmann::json::parse(in);
    // An empty list would run no checks and still pass.
    ASSERT_FALSE(list.empty());
    for (const auto& item : list) {
        const std::string file = item["file"];
        const Bytes bytes = testsupport::readFile(folder / file);
        // A null key marks a file that has to be refused, and refused for its checksum in
        // particular.
        if (item["expected_key_hex"].is_null()) {
            EXPECT_EQ(keyFileError(bytes),
                      KDBXError::malformedKeyFile("the v2.0 checksum does not match; the key file is corrupt."))
                << file;
        } else {
            EXPECT_EQ(Encoding::hex(KDBXCredentials::keyFileKey(bytes)), item["expected_key_hex"].get<std::string>())
                << file;
        }
    }
}

} // namespace
