// Outer header and variant dictionary: parsing, validation order and writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KDBX/container/KDBXHeader.h"
#include "KDBX/container/KDBXIdentifiers.h"
#include "KDBX/container/VariantDictionary.h"
#include "KDBX/core/ByteReader.h"
#include "KDBX/core/KDBXError.h"
#include "TestSupport.h"

using namespace kdbx;
using testsupport::cat;
using testsupport::errorOf;
using testsupport::hex;
using testsupport::le;

namespace {

using VD = VariantDictionary;

// One raw header field, id and payload, with no length stored. rawHeader derives the length from
// data, so a test can give a field any size without the two getting out of step.
struct Field {
    std::uint8_t id;
    Bytes data;
};

// Makes payloads whose value identifies them: the seeds, IV and stream keys below each use a
// different fill byte, so an assertion fails if parse or serialize mixes up two fields of equal
// length.
Bytes filled(std::size_t n, std::uint8_t value)
{
    return Bytes(n, value);
}

// The two signature words as they lie in the file. Read as little-endian 32-bit numbers they are
// 0x9AA2D903 and 0xB54BFB67, the form in which error messages report a signature.
const Bytes kSignatures = hex("03 D9 A2 9A 67 FB 4B B5");
const Bytes kAES = hex("31c1f2e6bf714350be5805216afc5aff");
const Bytes kChaCha = hex("d6038a2b8b6f4cb5a524339a31dbb59a");
const Bytes kTwofish = hex("ad68f29f576f4bb9a36ad47af965346c");
const Bytes kAESKDF = hex("c9d9f39a628a4460bf740d08c18a4fea");
// Payload of field 0. It is the id that ends the header: a field 0 with an empty payload ends it
// too, as the case with nothing but field 0 shows.
const Bytes kEnd = hex("0D 0A 0D 0A");

// Header bytes with the field length width of `major`.
Bytes rawHeader(std::uint16_t major, std::uint16_t minor, const std::vector<Field>& fields)
{
    // The minor version comes before the major one, so 4.1 is written as 01 00 04 00. Nothing here
    // checks the version, which lets tests build headers such as 5.0 or 0.0.
    Bytes out = cat({kSignatures, le(minor, 2), le(major, 2)});
    // Versions from 4 up use four length bytes, older ones two. A 16-byte cipher field therefore
    // starts 02 10 00 00 00 in 4.x but 02 10 00 in 3.x.
    const int width = major >= 4 ? 4 : 2;
    for (const auto& f : fields)
        out = cat({out, Bytes{f.id}, le(f.data.size(), width), f.data});
    // No end field is added: the caller's list must hold id 0 itself. Tests use this to build
    // unterminated headers, and an empty list gives just the 12 bytes of signatures and version.
    return out;
}

// The insertion order $UUID, S, R is also the serialized order, so two calls with the same round
// count give identical bytes. Tests rely on that when they compare field 11 byte by byte.
VD aesKdfParameters(std::uint64_t rounds = 6000)
{
    VD d;
    d.set("$UUID", kAESKDF);
    d.set("S", filled(32, 0x5A));
    d.set("R", VD::UInt64{rounds});
    return d;
}

// A complete 4.x field list that parses as it stands: AES, compression on, and KDF settings in the
// field 11 dictionary. The IV (7) stands before the dictionary (11) here, while serialize writes
// 11 before 7, so a rewritten header has the same fields but not the same bytes.
std::vector<Field> fields4()
{
    return {
        {2, kAES}, {3, le(1, 4)}, {4, filled(32, 0x11)}, {7, filled(16, 0x22)}, {11, aesKdfParameters().serialize()},
        {0, kEnd}};
}

// A complete 3.x field list. The KDF inputs are separate fields here, seed in 5 and rounds in 6,
// and fields 8, 9 and 10 carry the inner-stream values. Compression is 0, the opposite of fields4,
// so both values get parsed.
std::vector<Field> fields3()
{
    return {{2, kAES},
            {3, le(0, 4)},
            {4, filled(32, 0x11)},
            {5, filled(32, 0x33)},
            {6, le(6000, 8)},
            {7, filled(16, 0x22)},
            {8, filled(32, 0x44)},
            {9, filled(32, 0x55)},
            {10, le(2, 4)},
            {0, kEnd}};
}

// Works on its own copy, so one base list can serve many cases. Every field with a listed id goes,
// and an id that is not present is ignored without notice.
std::vector<Field> without(std::vector<Field> fields, std::initializer_list<std::uint8_t> ids)
{
    std::erase_if(fields, [&](const Field& f) { return std::find(ids.begin(), ids.end(), f.id) != ids.end(); });
    return fields;
}

std::vector<Field> replaced(std::vector<Field> fields, std::uint8_t id, Bytes data)
{
    // Replaces the payload of each field with this id and keeps its place. If the id is absent
    // nothing changes, so a case built on a missing field would quietly test the unmodified
    // header.
    for (auto& f : fields) {
        if (f.id == id) f.data = data;
    }
    return fields;
}

// Inserts a field right before the end-of-header field.
std::vector<Field> plus(std::vector<Field> fields, Field extra)
{
    // The list must not be empty, and its last entry must be field 0 for the new field to be read.
    // Repeated calls keep call order, so a duplicate added this way comes after the original and
    // is the one that wins in parse.
    fields.insert(fields.end() - 1, std::move(extra));
    return fields;
}

// The fault tests go through this helper and compare the whole error, kind and values together, so
// a parse that fails for a different reason does not pass.
KDBXError parseError(const Bytes& bytes)
{
    return errorOf([&] { KDBXHeader::parse(bytes); });
}

// The (id, data) pairs of a serialized header, in order.
std::vector<Field> fieldsOf(const Bytes& header)
{
    ByteReader reader(header);
    reader.read(8);
    reader.readUInt16();
    // The major version sits after the minor one and decides the width of every length that
    // follows, so both must be read before the first field.
    const bool wide = reader.readUInt16() >= 4;
    std::vector<Field> fields;
    for (;;) {
        const std::uint8_t id = reader.readUInt8();
        const std::uint32_t length = wide ? reader.readUInt32() : reader.readUInt16();
        const auto data = reader.read(length);
        fields.push_back({id, Bytes(data.begin(), data.end())});
        // The test comes after the push, so field 0 is part of the result and its payload can be
        // checked like the others.
        if (id == 0) break;
    }
    // The reader stops right after field 0, so any leftover byte means serialize wrote something
    // beyond the end of the header.
    EXPECT_EQ(reader.remaining(), 0u);
    return fields;
}

// Widens the ids to int so that a result compares directly with a std::vector<int> literal.
// Duplicates and order are kept.
std::vector<int> idsOf(const std::vector<Field>& fields)
{
    std::vector<int> ids;
    for (const auto& f : fields)
        ids.push_back(f.id);
    return ids;
}

// ---------------------------------------------------------------------------
// KDBXHeader::parse

TEST(HeaderParse, SignatureAndVersionFailures)
{
    struct Case {
        const char* name;
        Bytes bytes;
        KDBXError expected;
    };
    // The checks run in file order, and each reports the first thing it cannot accept. Six good
    // signature bytes fail with need 8, have 6, because the first word already matched; three
    // foreign bytes fail with need 4, since no full word can be judged. The swapped signatures
    // report 0xB54BFB67, the word found first. Version 0.0 has no fields at all and still reports
    // its version, so the version is judged before any field is read.
    const std::vector<Case> cases = {
        {"zip archive", hex("50 4B 03 04 14 00 00 00 08 00"), KDBXError::notAKDBXFile(0x04034B50)},
        {"six bytes", hex("03 D9 A2 9A 67 FB"), KDBXError::truncatedData(8, 6)},
        {"empty file", Bytes{}, KDBXError::truncatedData(4, 0)},
        {"three bytes of another file", hex("50 4B 03"), KDBXError::truncatedData(4, 3)},
        {"wrong second signature", hex("03 D9 A2 9A 66 FB 4B B5 01 00 04 00"), KDBXError::notAKDBXFile(0xB54BFB66)},
        {"signatures swapped", hex("67 FB 4B B5 03 D9 A2 9A"), KDBXError::notAKDBXFile(0xB54BFB67)},
        {"version cut short", cat({kSignatures, hex("01 00 04")}), KDBXError::truncatedData(12, 11)},
        {"version 5.0", rawHeader(5, 0, fields4()), KDBXError::unsupportedFormatVersion(5, 0)},
        {"version 2.4", rawHeader(2, 4, fields3()), KDBXError::unsupportedFormatVersion(2, 4)},
        {"version 0.0", rawHeader(0, 0, {}), KDBXError::unsupportedFormatVersion(0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.bytes), c.expected) << c.name;

    // Six bytes are too few for both signatures, yet the answer is the wrong signature and not
    // truncation: the first word is judged before the second is read.
    EXPECT_EQ(parseError(hex("50 4B 03 04 14 00")).description(), "Not a KeePass database (signature 0x04034B50).");
    EXPECT_EQ(parseError(rawHeader(5, 0, fields4())).description(),
              "Unsupported KDBX format version 5.0. This app reads KDBX 3.1 and 4.x.");
    EXPECT_EQ(parseError(rawHeader(2, 4, fields3())).description(),
              "Unsupported KDBX format version 2.4. This app reads KDBX 3.1 and 4.x.");
}

TEST(HeaderParse, SupportedVersionsParseTheirFields)
{
    struct Case {
        std::uint16_t major, minor;
        std::vector<Field> fields;
    };
    // 3.0 is accepted with the same fields as 3.1, and the minor version changes nothing else in
    // what is expected here.
    for (const auto& c :
         std::vector<Case>{{3, 1, fields3()}, {3, 0, fields3()}, {4, 0, fields4()}, {4, 1, fields4()}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const Bytes header = rawHeader(c.major, c.minor, c.fields);
        // The body that follows the header is not part of rawBytes.
        const KDBXHeader h = KDBXHeader::parse(cat({header, filled(40, 0xEE)}));
        EXPECT_EQ(h.majorVersion, c.major);
        EXPECT_EQ(h.minorVersion, c.minor);
        EXPECT_EQ(h.cipher, KDBXCipher::aes256);
        EXPECT_EQ(h.masterSeed, filled(32, 0x11));
        EXPECT_EQ(h.encryptionIV, filled(16, 0x22));
        EXPECT_EQ(h.rawBytes, header);
        // Each branch also checks that the other version's values stay unset, so code that uses
        // the result can rely on an empty optional and not on a default value.
        if (c.major == 3) {
            EXPECT_FALSE(h.compressed);
            EXPECT_EQ(h.transformSeed, filled(32, 0x33));
            EXPECT_EQ(h.transformRounds, 6000u);
            EXPECT_EQ(h.protectedStreamKey, filled(32, 0x44));
            EXPECT_EQ(h.streamStartBytes, filled(32, 0x55));
            EXPECT_EQ(h.innerStreamCipherID, 2u);
            EXPECT_FALSE(h.kdfParameters.has_value());
            // A 3.x header names no KDF, so kdf() answers AES-KDF from the version alone.
            EXPECT_EQ(h.kdf(), KDBXKDF::aesKDF);
        } else {
            EXPECT_TRUE(h.compressed);
            // ASSERT and not EXPECT, because the next check dereferences the optional and must not
            // run when it is empty.
            ASSERT_TRUE(h.kdfParameters.has_value());
            EXPECT_EQ(*h.kdfParameters, aesKdfParameters());
            EXPECT_FALSE(h.transformSeed.has_value());
            EXPECT_FALSE(h.streamStartBytes.has_value());
            EXPECT_EQ(h.kdf(), KDBXKDF::aesKDF);
        }
    }
}

TEST(HeaderParse, FieldFaultsAndValidationOrder)
{
    struct Case {
        const char* name;
        Bytes bytes;
        KDBXError expected;
    };
    const auto f4 = fields4();
    const auto f3 = fields3();
    // Cases that remove several fields pin down the order of the checks: cipher, compression,
    // master seed, IV, then the version's own fields. Without 11 and 2 the error names the cipher;
    // without 7 and 11 it names the IV. In 3.1 the transform seed and rounds come before the
    // inner-stream fields, as the case without 5 and 8 shows. A field that is present but empty is
    // not a missing one: an empty cipher field gives unsupportedCipher with an empty text.
    // Changing the order changes which error a file with several faults reports.
    const std::vector<Case> cases = {
        {"compression 2", rawHeader(4, 0, replaced(f4, 3, le(2, 4))), KDBXError::unsupportedCompression(2)},
        {"compression 0xFFFFFFFF", rawHeader(3, 1, replaced(f3, 3, le(0xFFFFFFFF, 4))),
         KDBXError::unsupportedCompression(0xFFFFFFFF)},
        {"empty cipher field", rawHeader(4, 0, replaced(f4, 2, {})), KDBXError::unsupportedCipher("")},
        {"unknown cipher", rawHeader(4, 0, replaced(f4, 2, filled(16, 0xAB))),
         KDBXError::unsupportedCipher("abababababababababababababababab")},
        {"cipher UUID with an extra byte", rawHeader(4, 0, replaced(f4, 2, cat({kAES, Bytes{0}}))),
         KDBXError::unsupportedCipher("31c1f2e6bf714350be5805216afc5aff00")},
        {"no field 11", rawHeader(4, 0, without(f4, {11})),
         KDBXError::malformedHeader("KDBX 4 file has no KDF parameters.")},
        {"no field 11 nor 2", rawHeader(4, 0, without(f4, {11, 2})), KDBXError::malformedHeader("no cipher field.")},
        {"nothing but field 0", rawHeader(4, 1, {{0, {}}}), KDBXError::malformedHeader("no cipher field.")},
        {"no field 3", rawHeader(4, 0, without(f4, {3, 4, 7})), KDBXError::malformedHeader("no compression field.")},
        {"no master seed", rawHeader(4, 0, without(f4, {4, 7})),
         KDBXError::malformedHeader("master seed is missing or not 32 bytes.")},
        {"31-byte master seed", rawHeader(4, 0, replaced(f4, 4, filled(31, 1))),
         KDBXError::malformedHeader("master seed is missing or not 32 bytes.")},
        {"33-byte master seed", rawHeader(3, 1, replaced(f3, 4, filled(33, 1))),
         KDBXError::malformedHeader("master seed is missing or not 32 bytes.")},
        {"no IV", rawHeader(4, 0, without(f4, {7, 11})), KDBXError::malformedHeader("no encryption IV.")},
        {"3.1 without transform seed", rawHeader(3, 1, without(f3, {5, 8})),
         KDBXError::malformedHeader("KDBX 3.1 file is missing its transform seed or round count.")},
        {"3.1 without rounds", rawHeader(3, 1, without(f3, {6})),
         KDBXError::malformedHeader("KDBX 3.1 file is missing its transform seed or round count.")},
        {"3.1 without stream id", rawHeader(3, 1, without(f3, {10})),
         KDBXError::malformedHeader("KDBX 3.1 file is missing its inner-stream fields.")},
        {"3.1 without stream key", rawHeader(3, 1, without(f3, {8})),
         KDBXError::malformedHeader("KDBX 3.1 file is missing its inner-stream fields.")},
        {"3.1 without start bytes", rawHeader(3, 1, without(f3, {9})),
         KDBXError::malformedHeader("KDBX 3.1 file is missing its inner-stream fields.")},
        {"unknown field 13", rawHeader(4, 0, plus(f4, {13, {}})),
         KDBXError::malformedHeader("unknown header field id 13.")},
        {"unknown field 255", rawHeader(3, 1, plus(f3, {255, hex("01")})),
         KDBXError::malformedHeader("unknown header field id 255.")},
        // A number inside a field reads from that field's data alone.
        {"2-byte compression field", rawHeader(4, 0, replaced(f4, 3, hex("01 00"))), KDBXError::truncatedData(4, 2)},
        {"7-byte rounds field", rawHeader(3, 1, replaced(f3, 6, filled(7, 0))), KDBXError::truncatedData(8, 7)},
        {"empty stream id field", rawHeader(3, 1, replaced(f3, 10, {})), KDBXError::truncatedData(4, 0)},
        // The dictionary's own failures surface unchanged.
        {"dictionary version 2", rawHeader(4, 0, replaced(f4, 11, hex("00 02 00"))),
         KDBXError::malformedHeader("unsupported variant dictionary version 2.")},
        {"empty dictionary field", rawHeader(4, 0, replaced(f4, 11, {})), KDBXError::truncatedData(2, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.bytes), c.expected) << c.name;
}

TEST(HeaderParse, TruncationInsideTheHeaderReportsTheFileLength)
{
    // The cuts start at 12 because shorter inputs fail in the signature and version checks, which
    // have their own cases. From there a cut may fall on an id, inside a length or inside a
    // payload, and all three must give the same kind of error.
    const Bytes full = rawHeader(4, 0, fields4());
    // Every cut before the end of field 0 fails with got = the cut length.
    for (std::size_t length = 12; length < full.size(); ++length) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        const KDBXError e = parseError(cut);
        EXPECT_EQ(e.kind(), KDBXError::Kind::truncatedData) << length;
        EXPECT_EQ(e.second(), static_cast<std::int64_t>(length));
        // The needed count is an offset from the start of the file, not the size of the failed
        // read, so it must exceed the cut. A cut at 12 lacks the next id byte and needs 13.
        EXPECT_GT(e.first(), static_cast<std::int64_t>(length));
    }
    // No end-of-header field: the next id byte is missing.
    const Bytes noEnd = rawHeader(4, 0, without(fields4(), {0}));
    // The last field is complete, so the reader goes on to the next id and lacks exactly one byte.
    // Reaching the end of the data is not taken as the end of the header.
    EXPECT_EQ(parseError(noEnd), KDBXError::truncatedData(static_cast<std::int64_t>(noEnd.size()) + 1,
                                                          static_cast<std::int64_t>(noEnd.size())));
    // An id byte followed by fewer length bytes than the version's width.
    const Bytes idOnly3 = cat({rawHeader(3, 1, {}), hex("02 10")});
    EXPECT_EQ(parseError(idOnly3), KDBXError::truncatedData(15, 14));
    const Bytes idOnly4 = cat({rawHeader(4, 0, {}), hex("02 10 00 00")});
    EXPECT_EQ(parseError(idOnly4), KDBXError::truncatedData(17, 16));
}

TEST(HeaderParse, HostileFieldLengthFailsWithoutAllocating)
{
    // A comment field claiming 4 GiB - 1 in a 100-byte file.
    Bytes file = cat({rawHeader(4, 0, {}), hex("01 FF FF FF FF")});
    file.resize(100, 0x41);
    // The payload would start at 12 + 1 + 4 = 17 and end at 4294967312. That sum does not fit in
    // 32 bits, so the end offset has to be computed in 64 bits: a wrapped sum would be 16, which
    // lies inside the 100-byte file.
    EXPECT_EQ(parseError(file), KDBXError::truncatedData(17 + 0xFFFFFFFFll, 100));
    // The same in a 3.x header: 64 KiB - 1.
    Bytes file3 = cat({rawHeader(3, 1, {}), hex("01 FF FF")});
    file3.resize(100, 0x41);
    // With two length bytes the payload starts at 12 + 1 + 2 = 15, so the end it would need is 15
    // + 65535 = 65550.
    EXPECT_EQ(parseError(file3), KDBXError::truncatedData(15 + 0xFFFF, 100));
}

TEST(HeaderParse, RepeatedFieldsReplaceAndSkippedFieldsAreKeptInRawBytes)
{
    auto fields = fields4();
    // Inserted in front, so the ChaCha20 field is read first and the AES field from fields4
    // replaces it. The additions through plus work the other way round: they come after the
    // originals and win.
    fields.insert(fields.begin(), {2, kChaCha});
    fields.insert(fields.begin(), {1, toBytes("a comment")});
    fields = plus(fields, {4, filled(32, 0x99)});
    fields = plus(fields, {3, le(0, 4)});
    fields = plus(fields, {11, aesKdfParameters(42).serialize()});
    fields = plus(fields, {12, hex("00 01 00")});
    // Extra bytes after a field's number are ignored.
    fields = plus(fields, {10, hex("03 00 00 00 FF FF")});
    const Bytes header = rawHeader(4, 1, fields);
    const KDBXHeader h = KDBXHeader::parse(header);
    EXPECT_EQ(h.cipher, KDBXCipher::aes256); // the later field 2
    EXPECT_EQ(h.masterSeed, filled(32, 0x99));
    EXPECT_FALSE(h.compressed);
    // The later dictionary replaces the earlier one as a whole, so R is 42 and not the 6000 from
    // fields4.
    EXPECT_EQ(h.kdfParameters->unsignedValue("R"), 42u);
    // A 3.x field in a 4.x file is kept as read.
    EXPECT_EQ(h.innerStreamCipherID, 3u);
    // rawBytes holds the input as it was, with the replaced duplicates, the comment and field 12,
    // none of which can be rebuilt from the parsed values.
    EXPECT_EQ(h.rawBytes, header);
}

TEST(HeaderParse, CipherTableAcceptsTwofishAndTheKDFComesFromTheDictionary)
{
    const KDBXHeader twofish = KDBXHeader::parse(rawHeader(4, 0, replaced(fields4(), 2, kTwofish)));
    EXPECT_EQ(twofish.cipher, KDBXCipher::twofish);
    // fields3 carries a 16-byte IV, while sampleHeader gives ChaCha20 a 12-byte one. That this
    // parses shows that parse does not tie the IV length to the cipher.
    EXPECT_EQ(KDBXHeader::parse(rawHeader(3, 1, replaced(fields3(), 2, kChaCha))).cipher, KDBXCipher::chacha20);

    struct Case {
        const char* uuid;
        KDBXKDF kdf;
    };
    // Each UUID is checked in both directions: kdf() maps the dictionary's bytes to the enum
    // value, and uuidBytes maps the value back to the same bytes. A new KDF needs both mappings.
    for (const auto& c : std::vector<Case>{{"c9d9f39a628a4460bf740d08c18a4fea", KDBXKDF::aesKDF},
                                           {"ef636ddf8c29444b91f7a9a403e30a0c", KDBXKDF::argon2d},
                                           {"9e298b1956db4773b23dfc3ec6f0a1e6", KDBXKDF::argon2id}}) {
        // A fresh copy for each case, so the $UUID set for one does not carry over to the next.
        KDBXHeader h = twofish;
        h.kdfParameters->set("$UUID", hex(c.uuid));
        EXPECT_EQ(h.kdf(), c.kdf) << c.uuid;
        const auto bytes = KDBXIdentifiers::uuidBytes(c.kdf);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), hex(c.uuid));
    }

    // One header is changed step by step, and kdf() must give a new answer after each change, so
    // it works from the current members and not from a result stored at parse time. An unknown
    // UUID is reported as 32 lower-case hex digits.
    KDBXHeader h = twofish;
    h.kdfParameters->set("$UUID", filled(16, 0xCD));
    EXPECT_EQ(errorOf([&] { h.kdf(); }), KDBXError::unsupportedKDF("cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"))
        << "unknown KDF";
    h.kdfParameters->set("$UUID", VD::UInt32{1});
    EXPECT_EQ(errorOf([&] { h.kdf(); }),
              KDBXError::malformedHeader("KDF parameter '$UUID' is missing or not a byte array."))
        << "non-bytes $UUID";
    h.kdfParameters.reset();
    EXPECT_EQ(errorOf([&] { h.kdf(); }), KDBXError::malformedHeader("KDBX 4 file has no KDF parameters."))
        << "missing parameters";
    // The header still has no dictionary, which was an error a moment ago. With major version 3 it
    // no longer matters, so kdf() must look at the version before it looks for parameters.
    h.majorVersion = 3;
    EXPECT_EQ(h.kdf(), KDBXKDF::aesKDF);
}

// ---------------------------------------------------------------------------
// KDBXHeader::serialize

KDBXHeader sampleHeader(std::uint16_t major, std::uint16_t minor, KDBXCipher cipher, bool compressed)
{
    KDBXHeader h;
    h.majorVersion = major;
    h.minorVersion = minor;
    h.cipher = cipher;
    h.compressed = compressed;
    h.masterSeed = filled(32, 0x11);
    // ChaCha20 takes a 12-byte nonce, while the block ciphers AES and Twofish in CBC mode take a
    // 16-byte IV.
    h.encryptionIV = filled(cipher == KDBXCipher::chacha20 ? 12 : 16, 0x22);
    if (major >= 4) {
        h.kdfParameters = aesKdfParameters();
    } else {
        h.transformSeed = filled(32, 0x33);
        // Larger than 2^32, so a round count cut to four bytes on the way out or in would show up.
        // The stream id 3 below likewise differs from the 2 that serialize writes when the value
        // is absent.
        h.transformRounds = 123456789012ull;
        h.protectedStreamKey = filled(32, 0x44);
        h.streamStartBytes = filled(32, 0x55);
        h.innerStreamCipherID = 3;
    }
    return h;
}

TEST(HeaderSerialize, RoundTripsThroughParse)
{
    struct Case {
        std::uint16_t major, minor;
        KDBXCipher cipher;
        bool compressed;
    };
    // Together the cases cover each cipher, both compression states and both length widths.
    const std::vector<Case> cases = {{3, 1, KDBXCipher::aes256, true},
                                     {3, 1, KDBXCipher::chacha20, false},
                                     {4, 0, KDBXCipher::aes256, false},
                                     {4, 0, KDBXCipher::chacha20, true},
                                     {4, 1, KDBXCipher::twofish, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const KDBXHeader h = sampleHeader(c.major, c.minor, c.cipher, c.compressed);
        const Bytes bytes = h.serialize();
        const KDBXHeader back = KDBXHeader::parse(bytes);
        EXPECT_EQ(back.majorVersion, h.majorVersion);
        EXPECT_EQ(back.minorVersion, h.minorVersion);
        EXPECT_EQ(back.cipher, h.cipher);
        EXPECT_EQ(back.compressed, h.compressed);
        EXPECT_EQ(back.masterSeed, h.masterSeed);
        EXPECT_EQ(back.encryptionIV, h.encryptionIV);
        // The optionals are compared whole: for a 3.x header both sides must be empty here, and
        // for a 4.x header the same holds for the transform and stream members below.
        EXPECT_EQ(back.kdfParameters, h.kdfParameters);
        EXPECT_EQ(back.transformSeed, h.transformSeed);
        EXPECT_EQ(back.transformRounds, h.transformRounds);
        EXPECT_EQ(back.protectedStreamKey, h.protectedStreamKey);
        EXPECT_EQ(back.streamStartBytes, h.streamStartBytes);
        EXPECT_EQ(back.innerStreamCipherID, h.innerStreamCipherID);
        EXPECT_EQ(back.rawBytes, bytes);
        // Writing the parsed header again gives the same bytes, so the output is a fixed point.
        // This holds for headers made by serialize; one from another writer may change in field
        // order on its first rewrite.
        EXPECT_EQ(back.serialize(), bytes);
    }
}

TEST(HeaderSerialize, WritesTheFieldsOfItsOwnVersionInOrder)
{
    const Bytes four = sampleHeader(4, 1, KDBXCipher::chacha20, true).serialize();
    EXPECT_EQ(Bytes(four.begin(), four.begin() + 12), hex("03 D9 A2 9A 67 FB 4B B5 01 00 04 00"));
    const auto f4 = fieldsOf(four);
    // The KDF dictionary (11) goes before the IV (7), so the order is not by rising id. The
    // indexes used below depend on this list: f4[3] is field 11 and f4[5] is field 0.
    EXPECT_EQ(idsOf(f4), (std::vector<int>{2, 3, 4, 11, 7, 0}));
    EXPECT_EQ(f4[0].data, kChaCha);
    EXPECT_EQ(f4[1].data, hex("01 00 00 00"));
    EXPECT_EQ(f4[3].data, aesKdfParameters().serialize());
    EXPECT_EQ(f4[5].data, kEnd);
    // Four-byte lengths: field 2 is id, 10 00 00 00, then the UUID.
    EXPECT_EQ(Bytes(four.begin() + 12, four.begin() + 17), hex("02 10 00 00 00"));

    const Bytes three = sampleHeader(3, 1, KDBXCipher::aes256, false).serialize();
    EXPECT_EQ(Bytes(three.begin() + 8, three.begin() + 15), hex("01 00 03 00 02 10 00"));
    const auto f3 = fieldsOf(three);
    // For 3.x the order is by rising id with field 0 last, so f3[4] is field 6, the rounds, and
    // f3[8] is field 10, the stream id.
    EXPECT_EQ(idsOf(f3), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
    EXPECT_EQ(f3[1].data, hex("00 00 00 00"));
    EXPECT_EQ(f3[4].data, le(123456789012ull, 8));
    EXPECT_EQ(f3[8].data, hex("03 00 00 00"));
    EXPECT_EQ(f3[9].data, kEnd);
}

TEST(HeaderSerialize, NeverWritesTheOtherVersionsFields)
{
    // A 4.x record carrying every 3.x field.
    KDBXHeader four = sampleHeader(4, 0, KDBXCipher::aes256, true);
    const KDBXHeader three = sampleHeader(3, 1, KDBXCipher::aes256, true);
    // These members are public and can be set on a header of either version, for instance when a
    // caller changes majorVersion on a parsed record. The version alone must decide what is
    // written, not which optionals hold a value.
    four.transformSeed = three.transformSeed;
    four.transformRounds = three.transformRounds;
    four.protectedStreamKey = three.protectedStreamKey;
    four.streamStartBytes = three.streamStartBytes;
    four.innerStreamCipherID = three.innerStreamCipherID;
    EXPECT_EQ(idsOf(fieldsOf(four.serialize())), (std::vector<int>{2, 3, 4, 11, 7, 0}));

    // A 3.x record carrying KDF parameters.
    KDBXHeader threeWithKdf = three;
    threeWithKdf.kdfParameters = aesKdfParameters();
    EXPECT_EQ(idsOf(fieldsOf(threeWithKdf.serialize())), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));

    // Absent values are written as their documented defaults.
    KDBXHeader bare3 = three;
    bare3.transformSeed.reset();
    bare3.transformRounds.reset();
    bare3.protectedStreamKey.reset();
    bare3.streamStartBytes.reset();
    bare3.innerStreamCipherID.reset();
    // The fields stay in place even when their values are absent, so the indexes match the 3.x
    // order: 3 is field 5, 4 is field 6, 6 is field 8, 7 is field 9 and 8 is field 10. Byte values
    // are written empty, the rounds as eight zero bytes and the stream id as 2.
    const auto f = fieldsOf(bare3.serialize());
    EXPECT_TRUE(f[3].data.empty());
    EXPECT_EQ(f[4].data, filled(8, 0));
    EXPECT_TRUE(f[6].data.empty());
    EXPECT_TRUE(f[7].data.empty());
    EXPECT_EQ(f[8].data, hex("02 00 00 00"));

    KDBXHeader bare4 = four;
    bare4.kdfParameters.reset();
    // Index 3 is field 11, written with length zero. Parse answers an empty dictionary field with
    // truncatedData(2, 0), so a 4.x header needs its KDF parameters set before serialize if it is
    // to be read back.
    EXPECT_TRUE(fieldsOf(bare4.serialize())[3].data.empty());
}

TEST(HeaderSerialize, CommentAndCustomDataAreDroppedOnRewrite)
{
    auto fields = plus(fields4(), {1, toBytes("made by someone else")});
    fields = plus(fields, {12, hex("00 01 00")});
    const KDBXHeader h = KDBXHeader::parse(rawHeader(4, 1, fields));
    const Bytes rewritten = h.serialize();
    EXPECT_EQ(idsOf(fieldsOf(rewritten)), (std::vector<int>{2, 3, 4, 11, 7, 0}));
    // The expected list takes index 4 before index 3 because fields4 has the IV first and
    // serialize writes the dictionary first. Apart from that order and the two dropped fields, the
    // rewrite changes nothing.
    EXPECT_EQ(rewritten,
              rawHeader(4, 1, {fields4()[0], fields4()[1], fields4()[2], fields4()[4], fields4()[3], fields4()[5]}));
}

// ---------------------------------------------------------------------------
// VariantDictionary

struct Entry {
    std::uint8_t type;
    Bytes key;
    Bytes value;
};

// Lays out a two-byte version, then for each entry a type byte, a four-byte key length, the key, a
// four-byte value length and the value, and last a zero byte. Entries are written as given,
// duplicates included, so parse has to deal with them. Passing false for terminated leaves out the
// final zero.
Bytes dictionary(const std::vector<Entry>& entries, Bytes version = hex("00 01"), bool terminated = true)
{
    Bytes out = version;
    for (const auto& e : entries)
        out = cat({out, Bytes{e.type}, le(e.key.size(), 4), e.key, le(e.value.size(), 4), e.value});
    if (terminated) out.push_back(0);
    return out;
}

KDBXError dictionaryError(const Bytes& bytes)
{
    return errorOf([&] { VD::parse(bytes); });
}

TEST(VariantDictionary, EveryValueTypeRoundTripsWithItsTypeByte)
{
    VD d;
    d.set("u32", VD::UInt32{0xFFFFFFFF});
    d.set("u64", VD::UInt64{0x0102030405060708});
    d.set("bool", true);
    d.set("i32", VD::Int32{-2});
    d.set("i64", VD::Int64{std::numeric_limits<std::int64_t>::min()});
    d.set("str", std::string("Grüße"));
    d.set("bytes", hex("00 FF 10"));
    d.set("empty", Bytes{});
    // An empty key with an empty value is a valid entry. The end is marked by a zero in the place
    // of a type byte, so such an entry does not end the dictionary early.
    d.set("", std::string());

    // Built without VariantDictionary, so it fixes the type bytes, the little-endian numbers and
    // the insertion order on their own. The int32 -2 becomes FE FF FF FF, and the smallest int64
    // has only its top bit set, which puts 80 in the last byte.
    const Bytes expected = dictionary({
        {0x04, toBytes("u32"), hex("FF FF FF FF")},
        {0x05, toBytes("u64"), hex("08 07 06 05 04 03 02 01")},
        {0x08, toBytes("bool"), hex("01")},
        {0x0C, toBytes("i32"), hex("FE FF FF FF")},
        {0x0D, toBytes("i64"), hex("00 00 00 00 00 00 00 80")},
        {0x18, toBytes("str"), toBytes("Grüße")},
        {0x42, toBytes("bytes"), hex("00 FF 10")},
        {0x42, toBytes("empty"), {}},
        {0x18, {}, {}},
    });
    EXPECT_EQ(d.serialize(), expected);
    const VD back = VD::parse(expected);
    EXPECT_EQ(back, d);
    EXPECT_EQ(back.order(), d.order());
    // The smallest dictionary has three bytes: the version 0x0100 and the terminating zero.
    EXPECT_EQ(VD().serialize(), hex("00 01 00"));
    EXPECT_EQ(VD::parse(hex("00 01 00")), VD());
}

TEST(VariantDictionary, RepeatedKeyKeepsItsFirstPositionAndTheLastValue)
{
    const Bytes bytes = dictionary({
        {0x05, toBytes("R"), le(1, 8)},
        {0x42, toBytes("S"), filled(32, 7)},
        {0x05, toBytes("R"), le(2, 8)},
    });
    const VD d = VD::parse(bytes);
    EXPECT_EQ(d.order(), (std::vector<std::string>{"R", "S"}));
    EXPECT_EQ(d.unsignedValue("R"), 2u);
    // The repeated entry is gone after parsing: three entries came in and two go out, with R still
    // first and now 2. A dictionary with duplicate keys therefore does not keep its original
    // bytes.
    EXPECT_EQ(d.serialize(), dictionary({{0x05, toBytes("R"), le(2, 8)}, {0x42, toBytes("S"), filled(32, 7)}}));

    // set() on an existing key, even with another type, keeps the position.
    VD e = d;
    e.set("R", std::string("x"));
    e.set("T", true);
    EXPECT_EQ(e.order(), (std::vector<std::string>{"R", "S", "T"}));
    EXPECT_EQ(*e.find("R"), VD::Value(std::string("x")));
}

TEST(VariantDictionary, VersionOnlyTestsTheHighByte)
{
    // Two bytes little-endian: 01 01 is 0x0101, 00 02 is 0x0200.
    EXPECT_EQ(VD::parse(hex("01 01 00")), VD());
    EXPECT_EQ(VD::parse(hex("FF 00 00")), VD());
    EXPECT_EQ(VD::parse(hex("00 00 00")), VD());
    struct Case {
        Bytes version;
        const char* text;
    };
    // 01 02 is 0x0201, and the message still says 2: just the high byte is compared and reported.
    // High bytes 0 and 1 pass with whatever low byte, as in FF 00 above.
    for (const auto& c : std::vector<Case>{{hex("00 02"), "unsupported variant dictionary version 2."},
                                           {hex("01 02"), "unsupported variant dictionary version 2."},
                                           {hex("00 FF"), "unsupported variant dictionary version 255."}}) {
        EXPECT_EQ(dictionaryError(dictionary({}, c.version)), KDBXError::malformedHeader(c.text));
    }
}

TEST(VariantDictionary, DecodingFaults)
{
    struct Case {
        const char* name;
        Bytes bytes;
        KDBXError expected;
    };
    // Two kinds of offset appear here. A value too short for its type counts within that value, so
    // a 3-byte uint32 gives need 4, have 3. A broken structure counts from the start of the
    // dictionary: without the terminator the entry ends at 2 + 1 + 4 + 1 + 4 + 4 = 16, so byte 17
    // is missing. The claimed key starts at 2 + 1 + 4 = 7 and the claimed value at 7 + 1 + 4 = 12.
    // Unknown types are reported with their key, so the key has to be decoded before the type is
    // rejected.
    const std::vector<Case> cases = {
        {"type 0x7", dictionary({{0x07, toBytes("k"), hex("01")}}),
         KDBXError::malformedHeader("unknown KDF parameter type 0x7 for 'k'.")},
        {"type 0x1F", dictionary({{0x1F, toBytes("$UUID"), {}}}),
         KDBXError::malformedHeader("unknown KDF parameter type 0x1F for '$UUID'.")},
        {"type 0xFF", dictionary({{0xFF, toBytes("P"), {}}}),
         KDBXError::malformedHeader("unknown KDF parameter type 0xFF for 'P'.")},
        {"key not UTF-8", dictionary({{0x04, hex("C3 28"), le(1, 4)}}),
         KDBXError::malformedHeader("a KDF parameter key is not valid UTF-8.")},
        {"string value not UTF-8", dictionary({{0x18, toBytes("name"), hex("61 FF")}}),
         KDBXError::malformedHeader("KDF parameter 'name' is not valid UTF-8.")},
        {"3-byte uint32", dictionary({{0x04, toBytes("P"), hex("01 02 03")}}), KDBXError::truncatedData(4, 3)},
        {"4-byte uint64", dictionary({{0x05, toBytes("R"), le(1, 4)}}), KDBXError::truncatedData(8, 4)},
        {"empty int32", dictionary({{0x0C, toBytes("i"), {}}}), KDBXError::truncatedData(4, 0)},
        {"7-byte int64", dictionary({{0x0D, toBytes("i"), filled(7, 0)}}), KDBXError::truncatedData(8, 7)},
        {"empty input", Bytes{}, KDBXError::truncatedData(2, 0)},
        {"no terminator", dictionary({{0x04, toBytes("P"), le(1, 4)}}, hex("00 01"), false),
         KDBXError::truncatedData(17, 16)},
        {"hostile key length", cat({hex("00 01 42 FF FF FF FF"), toBytes("abc")}),
         KDBXError::truncatedData(7 + 0xFFFFFFFFll, 10)},
        {"hostile value length", cat({hex("00 01 42 01 00 00 00 4B FF FF FF FF 00")}),
         KDBXError::truncatedData(12 + 0xFFFFFFFFll, 13)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictionaryError(c.bytes), c.expected) << c.name;
}

TEST(VariantDictionary, LenientValueDecoding)
{
    const VD d = VD::parse(dictionary({
        {0x08, toBytes("empty"), {}},
        {0x08, toBytes("one"), hex("01 00")},
        {0x08, toBytes("two"), hex("02")},
        {0x04, toBytes("long"), hex("05 00 00 00 AA BB")},
        {0x0D, toBytes("neg"), hex("FF FF FF FF FF FF FF FF")},
        {0x0C, toBytes("neg32"), hex("FF FF FF FF")},
    }));
    // A bool is true if its first byte is exactly 1. No bytes give false instead of an error, 01
    // 00 gives true because the second byte is ignored, and 02 gives false.
    EXPECT_EQ(*d.find("empty"), VD::Value(false));
    EXPECT_EQ(*d.find("one"), VD::Value(true));
    EXPECT_EQ(*d.find("two"), VD::Value(false));
    // Numbers read from the front of the value and ignore the rest, so AA BB has no effect. Too
    // few bytes are an error, unlike for a bool.
    EXPECT_EQ(*d.find("long"), VD::Value(VD::UInt32{5}));
    EXPECT_EQ(*d.find("neg"), VD::Value(VD::Int64{-1}));
    EXPECT_EQ(*d.find("neg32"), VD::Value(VD::Int32{-1}));
}

TEST(VariantDictionary, TypedGetters)
{
    VD d;
    d.set("u32", VD::UInt32{7});
    d.set("u64", VD::UInt64{1ull << 40});
    d.set("i32", VD::Int32{9});
    d.set("i64", VD::Int64{1ll << 33});
    d.set("neg32", VD::Int32{-1});
    d.set("neg64", VD::Int64{-1});
    d.set("flag", true);
    d.set("text", std::string("12"));
    d.set("S", hex("01 02"));
    // P and max sit on either side of the uint32 limit: 4294967295 must pass uint32Value and
    // 4294967296 must not.
    d.set("P", VD::UInt64{4294967296ull});
    d.set("max", VD::UInt64{4294967295ull});

    EXPECT_EQ(d.unsignedValue("u32"), 7u);
    EXPECT_EQ(d.unsignedValue("u64"), 1ull << 40);
    // Signed values are accepted as long as they are not negative, so callers need not care which
    // integer type a file used for a parameter.
    EXPECT_EQ(d.unsignedValue("i32"), 9u);
    EXPECT_EQ(d.unsignedValue("i64"), 1ull << 33);
    EXPECT_EQ(d.uint32Value("max"), 4294967295u);
    EXPECT_EQ(d.uint32Value("i32"), 9u);
    EXPECT_EQ(d.bytesValue("S"), hex("01 02"));

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    // A missing key, a wrong type and a negative number share one message, and nothing is
    // converted: true is not 1 and the string 12 is not a number. uint32Value adds the range check
    // after that, so an absent key gives the integer message and only a value that is too large
    // gives the one with the number in it.
    const std::vector<Case> cases = {
        {"int64 -1", [&] { d.unsignedValue("neg64"); }, "KDF parameter 'neg64' is missing or not an integer."},
        {"int32 -1", [&] { d.unsignedValue("neg32"); }, "KDF parameter 'neg32' is missing or not an integer."},
        {"bool", [&] { d.unsignedValue("flag"); }, "KDF parameter 'flag' is missing or not an integer."},
        {"string", [&] { d.unsignedValue("text"); }, "KDF parameter 'text' is missing or not an integer."},
        {"bytes", [&] { d.unsignedValue("S"); }, "KDF parameter 'S' is missing or not an integer."},
        {"absent", [&] { d.unsignedValue("R"); }, "KDF parameter 'R' is missing or not an integer."},
        {"uint32 of absent", [&] { d.uint32Value("R"); }, "KDF parameter 'R' is missing or not an integer."},
        {"uint32 of 2^32", [&] { d.uint32Value("P"); }, "KDF parameter 'P' (4294967296) exceeds UInt32."},
        {"uint32 of 2^40", [&] { d.uint32Value("u64"); }, "KDF parameter 'u64' (1099511627776) exceeds UInt32."},
        {"bytes of uint32", [&] { d.bytesValue("u32"); }, "KDF parameter 'u32' is missing or not a byte array."},
        {"bytes of string", [&] { d.bytesValue("text"); }, "KDF parameter 'text' is missing or not a byte array."},
        {"bytes of absent", [&] { d.bytesValue("$UUID"); }, "KDF parameter '$UUID' is missing or not a byte array."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambdas hold d by reference and run only here, so d has to stay unchanged after the
        // cases are built.
        EXPECT_EQ(errorOf(c.call), KDBXError::malformedHeader(c.text));
    }
}

} // namespace
