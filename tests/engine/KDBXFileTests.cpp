// Whole containers: open and save pipelines, integrity checks and the errors
// each kind of damage produces. Files are built here with a cheap AES-KDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KDBX/container/GZip.h"
#include "KDBX/container/KDBXCredentials.h"
#include "KDBX/container/KDBXFile.h"
#include "KDBX/container/KDBXHeader.h"
#include "KDBX/core/ByteReader.h"
#include "KDBX/core/Digest.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/core/SecureRandom.h"
#include "KDBX/crypto/AESCBC.h"
#include "KDBX/crypto/InnerStream.h"
#include "TestSupport.h"

using namespace kdbx;
using testsupport::cat;
using testsupport::errorOf;
using testsupport::hex;
using testsupport::le;

namespace {

using VD = VariantDictionary;
// The block size seal4 cuts ciphertext into. WriterMatchesTheDocumentedLayout compares its output
// with the real writer byte for byte, and BlockBoundaries expects splits at exactly this size, so
// it has to agree with the block size KDBXFile::writeFile uses.
constexpr std::size_t MiB = 1048576;

// Fixed seeds make the bytes the same on every run, so a failing case can be repeated. The output
// also barely compresses, which keeps block counts predictable for large payloads.
Bytes noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

// The default password is shared by keysFor, decryptError and save. A test that builds and opens a
// file without naming credentials therefore uses the same key on both sides, and naming another
// password is enough to get the wrong one.
KDBXCredentials password(const char* pw = "correct horse")
{
    return KDBXCredentials::fromKey(SecureString(pw), std::nullopt);
}

// Builds a header that is complete for its major version: 4.x carries its key derivation settings
// in a dictionary, 3.x in separate seed and round fields. Seeds and IV are random, so two headers
// never share keys in practice, and expected values must be taken from the returned object.
KDBXHeader makeHeader(std::uint16_t major, std::uint16_t minor, KDBXCipher cipher, bool compressed)
{
    KDBXHeader h;
    h.majorVersion = major;
    h.minorVersion = minor;
    h.cipher = cipher;
    h.compressed = compressed;
    h.masterSeed = SecureRandom::bytes(32);
    // ChaCha20 takes a 12-byte nonce. The other ciphers get 16 bytes, Twofish included, so a
    // Twofish header is refused for its cipher and not for its IV length.
    h.encryptionIV = SecureRandom::bytes(cipher == KDBXCipher::chacha20 ? 12 : 16);
    if (major >= 4) {
        const auto uuid = KDBXIdentifiers::uuidBytes(KDBXKDF::aesKDF);
        // The dictionary keeps insertion order, and RenewForSaveKDBX4 checks that order, so these
        // three calls should stay in this sequence. Ten rounds keep the many derivations in these
        // tests cheap.
        VD d;
        d.set("$UUID", Bytes(uuid.begin(), uuid.end()));
        d.set("R", VD::UInt64{10});
        d.set("S", SecureRandom::bytes(32));
        h.kdfParameters = d;
    } else {
        h.transformSeed = SecureRandom::bytes(32);
        h.transformRounds = 10;
        h.protectedStreamKey = SecureRandom::bytes(32);
        h.streamStartBytes = SecureRandom::bytes(32);
        // Number 2 is what the reader reports as Salsa20 for a 3.x file, as the round-trip test
        // expects.
        h.innerStreamCipherID = 2;
    }
    // This has to come last, because it captures the fields set above. Tests use rawBytes.size()
    // as the offset where the header ends, so a field of another length set afterwards would shift
    // every offset computed from it.
    h.rawBytes = h.serialize();
    return h;
}

// The two stages of the key. The transformed key goes into the HMAC base of a 4.x file, while the
// master key encrypts the payload, so the crafting helpers need both.
struct Keys {
    Bytes transformed;
    Bytes master;
};

// Derives both stages from the header's own seeds. The result belongs to that header and those
// credentials: after changing the master seed or the key derivation settings, call this again or
// the file will look as if it had a wrong password.
Keys keysFor(const KDBXHeader& h, const KDBXCredentials& credentials = password())
{
    Keys k;
    k.transformed = KDBXFile::deriveTransformedKey(h, credentials.compositeKey());
    k.master = KDBXFile::masterKey(h.masterSeed, k.transformed);
    return k;
}

// Keeps the inputs beside the finished file, so a test can compare what decrypt returns with what
// went in, or reseal the file with the same keys.
struct Built {
    KDBXHeader header;
    Keys keys;
    Bytes innerKey;
    Bytes file;
};

// Runs the real writer with the default password. The ChaCha20 choice and the 64-byte inner key
// show up in 4.x files alone: a 3.x file reads back as Salsa20 with the header's
// protectedStreamKey, so innerKey says nothing about those.
Built write(const KDBXHeader& h, const Bytes& xml, const std::vector<KDBXBinary>& binaries = {})
{
    // The file starts empty because writing it needs the keys and inner key that this initializer
    // produces.
    Built b{h, keysFor(h), SecureRandom::bytes(64), {}};
    b.file = KDBXFile::writeFile(h, xml, binaries, KDBXInnerStreamCipher::chaCha20, b.innerKey, b.keys.transformed,
                                 b.keys.master);
    return b;
}

// Turns a failing decrypt into a value, so tests compare the whole error, including its index,
// sizes or text, and not merely that something was thrown.
KDBXError decryptError(const Bytes& file, const KDBXCredentials& credentials = password())
{
    return errorOf([&] { KDBXFile::decrypt(file, credentials); });
}

// ---- an independent writer of the KDBX 4 outer layers, used to craft payloads

Bytes sha512(std::initializer_list<Bytes> parts)
{
    return Digest::sha512(cat(parts));
}

Bytes hmacBase(const KDBXHeader& h, const Keys& k)
{
    // The trailing byte 1 is part of the hashed input. The base depends on the master seed and the
    // transformed key but on no other header field, which is why reseal4 can sign an edited header
    // with the old header object.
    return sha512({h.masterSeed, k.transformed, Bytes{1}});
}

Bytes tagFor(const Bytes& base, std::uint64_t index, const Bytes& data)
{
    // Each block gets its own key, made from its 64-bit index and the base. The MAC input then
    // repeats the index and adds the 32-bit length, so moving a block, changing its length or
    // altering its data all break the tag. The empty terminating block is tagged the same way.
    const Bytes key = sha512({le(index, 8), base});
    return Digest::hmacSha256(key, cat({le(index, 8), le(data.size(), 4), data}));
}

// One id byte, a 4-byte little-endian length, then the data: five bytes more than the data itself.
// Truncation cases below count on that 5.
Bytes innerField(std::uint8_t id, const Bytes& data)
{
    return cat({Bytes{id}, le(data.size(), 4), data});
}

// Header, hash, MAC and the HMAC block stream around `payload` (compressed here when the header says so).
Bytes seal4(const KDBXHeader& h, const Keys& k, const Bytes& payload)
{
    // Serialized afresh, so fields changed after makeHeader reach the file even when rawBytes was
    // not updated.
    const Bytes headerBytes = h.serialize();
    // Compression comes before encryption, so the block stream splits ciphertext and its block
    // sizes say nothing direct about the XML length.
    const Bytes ciphertext = KDBXFile::encryptPayload(h.compressed ? GZip::compress(payload) : payload, h, k.master);
    const Bytes base = hmacBase(h, k);
    // The header MAC uses the block key scheme with index 2^64 - 1, a number no data block
    // reaches, so its key differs from that of every block.
    Bytes out = cat({headerBytes, Digest::sha256(headerBytes),
                     Digest::hmacSha256(sha512({le(~std::uint64_t{0}, 8), base}), headerBytes)});
    std::uint64_t index = 0;
    // The loop has no end condition because the empty block must be written too. For 2 MiB of
    // ciphertext it emits blocks 0 and 1 of 1 MiB each, then block 2 with length 0, and returns.
    // Empty ciphertext yields the terminator alone.
    for (std::size_t offset = 0;; ++index) {
        // The offset grows by lengths limited to what is left, so it stops at the ciphertext size
        // and the unsigned subtraction cannot wrap.
        const std::size_t length = std::min(MiB, ciphertext.size() - offset);
        const Bytes block(ciphertext.begin() + static_cast<std::ptrdiff_t>(offset),
                          ciphertext.begin() + static_cast<std::ptrdiff_t>(offset + length));
        out = cat({out, tagFor(base, index, block), le(length, 4), block});
        if (length == 0) return out;
        offset += length;
    }
}

// Stream cipher number 3 (ChaCha20) and the key. The end field is left out on purpose, so callers
// can append binaries or faulty fields before adding field 0. With a 64-byte key this is 9 + 69 =
// 78 bytes.
Bytes standardInner(const Bytes& innerKey)
{
    return cat({innerField(1, le(3, 4)), innerField(2, innerKey)});
}

// ---- KDBX 3.x crafting

Bytes hashedBlock(std::uint32_t index, const Bytes& data)
{
    // Index, 32-byte hash, length, data: the data starts at offset 40 and the length at 36. An
    // empty block marks the end and carries 32 zero bytes, not the SHA-256 of empty input. Unlike
    // the 4.x tags, the hash needs no key and does not cover the index.
    return cat({le(index, 4), data.empty() ? Bytes(32, 0) : Digest::sha256(data), le(data.size(), 4), data});
}

Bytes seal3(const KDBXHeader& h, const Keys& k, const Bytes& afterStartBytes)
{
    // The start bytes are encrypted in front of the blocks and are how a reader tells a wrong key.
    // Unlike seal4, this does not compress: when the header says gzip, the caller must put
    // compressed data into the blocks. The header must have start bytes, since they are
    // dereferenced here.
    return cat({h.serialize(), KDBXFile::encryptPayload(cat({*h.streamStartBytes, afterStartBytes}), h, k.master)});
}

// From the tag offset, the length field is at +32 and the data at +36. Tests aim their damage with
// these two distances.
struct Block {
    std::size_t offset; // of the tag
    std::uint32_t length;
};

// The blocks of a KDBX 4 file's HMAC stream, terminator included.
std::vector<Block> hmacBlocks(const Bytes& file, std::size_t headerLength)
{
    // Walks the stream by its length fields without checking any tag. It is therefore meant for
    // intact files, to find the offsets that a test then damages in a copy.
    ByteReader reader(file);
    // The 64 bytes are the header's SHA-256 and its MAC, 32 bytes each.
    reader.read(headerLength + 64);
    std::vector<Block> blocks;
    for (;;) {
        const std::size_t offset = reader.position();
        reader.read(32);
        const std::uint32_t length = reader.readUInt32();
        reader.read(length);
        // Stored before the end test, so the terminator is in the result and the count is one more
        // than the number of data blocks.
        blocks.push_back({offset, length});
        if (length == 0) return blocks;
    }
}

std::vector<std::uint32_t> lengthsOf(const std::vector<Block>& blocks)
{
    std::vector<std::uint32_t> out;
    for (const auto& b : blocks)
        out.push_back(b.length);
    return out;
}

// Offset of a header field's data, walking the header of `file`.
std::size_t fieldDataOffset(const Bytes& file, std::uint8_t wanted)
{
    // The minor version fills offsets 8 and 9, the major version 10 and 11, and fields start at
    // 12. Lengths take four bytes from major version 4 on and two before that. In a 4.x file the
    // first field's data thus starts at 12 + 1 + 4 = 17.
    ByteReader reader(file);
    reader.read(10);
    const bool wide = reader.readUInt16() >= 4;
    for (;;) {
        const std::uint8_t id = reader.readUInt8();
        const std::uint32_t length = wide ? reader.readUInt32() : reader.readUInt16();
        // Tested before the end marker, so asking for field 0 works as well. If a field occurs
        // twice, the first one is found.
        if (id == wanted) return reader.position();
        if (id == 0) throw std::runtime_error("field not found");
        reader.read(length);
    }
}

// After changing header bytes in place: new header hash and MAC, blocks untouched.
void reseal4(Bytes& file, const KDBXHeader& h, const Keys& k)
{
    // The edited header must still have the length of h.rawBytes, because the hash and MAC are
    // overwritten in place right behind it. The master seed in the file must also still equal the
    // one in h: the MAC key is derived from h, not from the edited bytes. Block tags stay valid
    // because they do not cover the header.
    const std::size_t length = h.rawBytes.size();
    const Bytes headerBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    const Bytes hash = Digest::sha256(headerBytes);
    const Bytes mac = Digest::hmacSha256(sha512({le(~std::uint64_t{0}, 8), hmacBase(h, k)}), headerBytes);
    std::copy(hash.begin(), hash.end(), file.begin() + static_cast<std::ptrdiff_t>(length));
    std::copy(mac.begin(), mac.end(), file.begin() + static_cast<std::ptrdiff_t>(length + 32));
}

// Small enough to fit one block, so an uncompressed 4.x file made from it has exactly one data
// block and a terminator. Other tests put random bytes in its place: at this layer the XML is
// opaque.
const Bytes kXML = toBytes("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
                           "<Generator>test</Generator></Meta><Root><Group><Name>Root</Name></Group></Root>"
                           "</KeePassFile>");

// ---------------------------------------------------------------------------

TEST(KDBXFile, RoundTripsEveryVersionCipherAndCompression)
{
    struct Case {
        std::uint16_t major, minor;
        KDBXCipher cipher;
        bool compressed;
    };
    std::vector<Case> cases;
    // Four versions, two ciphers and two compression settings make 16 cases, each run with normal
    // and with empty XML.
    for (auto [major, minor] : std::vector<std::pair<int, int>>{{3, 1}, {3, 0}, {4, 0}, {4, 1}}) {
        for (auto cipher : {KDBXCipher::aes256, KDBXCipher::chacha20}) {
            for (bool compressed : {false, true}) {
                cases.push_back(
                    {static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor), cipher, compressed});
            }
        }
    }
    // The three attachments cover a set flag, an empty content and a flag value other than 0 or 1.
    // The flag byte has to come back unchanged, 0x80 included.
    const std::vector<KDBXBinary> binaries = {
        {1, toBytes("protected attachment")}, {0, Bytes{}}, {0x80, noise(5000, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + KDBXIdentifiers::name(c.cipher) +
                     (c.compressed ? " gzip" : ""));
        const KDBXHeader h = makeHeader(c.major, c.minor, c.cipher, c.compressed);
        // Empty XML is a case of its own: a 3.x payload then consists of nothing but the
        // terminating block when it is not compressed.
        for (const Bytes& xml : {kXML, Bytes{}}) {
            const Built b = write(h, xml, binaries);
            const KDBXDecrypted d = KDBXFile::decrypt(b.file, password());
            EXPECT_EQ(d.header.majorVersion, c.major);
            EXPECT_EQ(d.header.minorVersion, c.minor);
            EXPECT_EQ(d.header.cipher, c.cipher);
            EXPECT_EQ(d.header.compressed, c.compressed);
            // The reader must keep the header exactly as it was stored, since the hash and MAC are
            // computed over those bytes.
            EXPECT_EQ(d.header.rawBytes, h.rawBytes);
            EXPECT_EQ(d.xml, xml);
            EXPECT_EQ(d.transformedKey, b.keys.transformed);
            if (c.major == 4) {
                EXPECT_EQ(d.innerStreamCipher, KDBXInnerStreamCipher::chaCha20);
                EXPECT_EQ(d.innerStreamKey, b.innerKey);
                EXPECT_EQ(d.binaries, binaries);
            } else {
                // 3.x: the header names the inner stream; binaries have no place in the container.
                EXPECT_EQ(d.innerStreamCipher, KDBXInnerStreamCipher::salsa20);
                EXPECT_EQ(d.innerStreamKey, *h.protectedStreamKey);
                EXPECT_TRUE(d.binaries.empty());
            }
            EXPECT_EQ(decryptError(b.file, password("wrong")), KDBXError::wrongPasswordOrKeyFile());
        }
    }
}

// Compares the writer with the helpers above, which assemble the layout on their own. Byte
// equality is possible because all randomness sits in the header and the inner key, and both sides
// get the same ones. The gzip case also relies on compressing the same input twice giving the same
// output.
TEST(KDBXFile, WriterMatchesTheDocumentedLayout)
{
    const std::vector<KDBXBinary> binaries = {{1, toBytes("a")}, {0, toBytes("bc")}};
    for (bool compressed : {false, true}) {
        const KDBXHeader h = makeHeader(4, 1, KDBXCipher::aes256, compressed);
        const Built b = write(h, kXML, binaries);
        // A binary's field holds its flag byte followed by its content. The first literal is split
        // because "\x01a" would be read as one hex escape, and the second has an explicit length
        // because it begins with a NUL that would otherwise end it.
        const Bytes inner = cat({standardInner(b.innerKey),
                                 innerField(3, toBytes("\x01"
                                                       "a")),
                                 innerField(3, toBytes(std::string("\0bc", 3))), innerField(0, {})});
        EXPECT_EQ(b.file, seal4(h, b.keys, cat({inner, kXML}))) << compressed;
    }
    for (auto cipher : {KDBXCipher::aes256, KDBXCipher::chacha20}) {
        const KDBXHeader h = makeHeader(3, 1, cipher, false);
        const Built b = write(h, kXML);
        // The terminator takes the next index, here 1. For empty XML no data block is written, so
        // the terminator itself has index 0.
        EXPECT_EQ(b.file, seal3(h, b.keys, cat({hashedBlock(0, kXML), hashedBlock(1, {})})));
        const Built empty = write(h, {});
        EXPECT_EQ(empty.file, seal3(h, empty.keys, hashedBlock(0, {})));
    }
}

// The expected errors follow from the order of checks: header hash, then header MAC, then each
// block's tag. A changed master seed would also lead to other keys, yet it is reported as header
// damage because the hash is compared before the MAC.
TEST(KDBXFile, KDBX4DamageIsReportedByWhereItIs)
{
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::aes256, false);
    const Built b = write(h, kXML);
    const std::size_t H = h.rawBytes.size();
    const auto blocks = hmacBlocks(b.file, H);
    ASSERT_EQ(lengthsOf(blocks).size(), 2u);

    struct Case {
        const char* name;
        std::size_t offset;
        KDBXError expected;
    };
    // Offsets count from the header's end H: the hash fills H to H + 31 and the MAC H + 32 to H +
    // 63, so H + 32 + 31 is the MAC's last byte. The last data byte of block 0 lies just before
    // the tag of block 1.
    const std::vector<Case> cases = {
        {"master seed byte", fieldDataOffset(b.file, 4) + 5, KDBXError::headerIntegrityFailure()},
        {"encryption IV byte", H - 20, KDBXError::headerIntegrityFailure()},
        {"stored header hash", H + 3, KDBXError::headerIntegrityFailure()},
        {"stored header MAC", H + 32 + 31, KDBXError::wrongPasswordOrKeyFile()},
        {"block 0 tag", blocks[0].offset, KDBXError::blockIntegrityFailure(0)},
        {"block 0 data", blocks[0].offset + 36 + 40, KDBXError::blockIntegrityFailure(0)},
        {"block 0 last data byte", blocks[1].offset - 1, KDBXError::blockIntegrityFailure(0)},
        {"terminating block tag", blocks[1].offset + 17, KDBXError::blockIntegrityFailure(1)},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so exactly one bit is wrong and the error can be
        // traced to it.
        Bytes file = b.file;
        file[c.offset] ^= 0x01;
        EXPECT_EQ(decryptError(file), c.expected) << c.name;
    }

    // A header change that comes with a fresh hash but no key: the MAC tells.
    Bytes rehashed = b.file;
    // Anyone can recompute the plain hash, so it passes here. The MAC needs the key, and its
    // mismatch looks the same as a wrong password, which is why that error is expected for a
    // damaged file.
    rehashed[fieldDataOffset(rehashed, 7)] ^= 0x01;
    const Bytes hash = Digest::sha256(Bytes(rehashed.begin(), rehashed.begin() + static_cast<std::ptrdiff_t>(H)));
    std::copy(hash.begin(), hash.end(), rehashed.begin() + static_cast<std::ptrdiff_t>(H));
    EXPECT_EQ(decryptError(rehashed), KDBXError::wrongPasswordOrKeyFile());

    // Wrong key file instead of a wrong password.
    const auto withKey = KDBXCredentials::fromKey(SecureString("correct horse"), Bytes(32, 1));
    EXPECT_EQ(decryptError(b.file, withKey), KDBXError::wrongPasswordOrKeyFile());
}

// Each expected number is where the read that ran out of data would have ended, not how long the
// whole file should be. A file cut at H + 10 fails in the 32-byte hash and reports H + 32.
TEST(KDBXFile, KDBX4TruncationAndTrailingBytes)
{
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::chacha20, false);
    const Built b = write(h, kXML);
    const std::size_t H = h.rawBytes.size();
    const auto blocks = hmacBlocks(b.file, H);
    // Tag and length take 36 bytes, then comes the data. This is also where the terminator's tag
    // begins, so a file cut here asks for dataEnd + 32.
    const std::size_t dataEnd = blocks[0].offset + 36 + blocks[0].length;

    struct Case {
        const char* name;
        std::size_t length;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"inside the header hash", H + 10, static_cast<std::int64_t>(H + 32)},
        {"inside the header MAC", H + 40, static_cast<std::int64_t>(H + 64)},
        {"no blocks at all", H + 64, static_cast<std::int64_t>(H + 96)},
        {"inside block 0 length", blocks[0].offset + 34, static_cast<std::int64_t>(blocks[0].offset + 36)},
        {"inside block 0 data", blocks[0].offset + 40, static_cast<std::int64_t>(dataEnd)},
        {"before the terminating block", dataEnd, static_cast<std::int64_t>(dataEnd + 32)},
        {"terminating block without length", b.file.size() - 1, static_cast<std::int64_t>(b.file.size())},
    };
    for (const auto& c : cases) {
        const Bytes cut(b.file.begin(), b.file.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(decryptError(cut), KDBXError::truncatedData(c.expected, static_cast<std::int64_t>(c.length)))
            << c.name;
    }

    // Whatever follows the terminating block is not read.
    const Bytes extended = cat({b.file, noise(100, 2), b.file});
    // Even a second complete file appended after the noise must not change the result: the
    // terminator ends the reading, not the end of the input.
    EXPECT_EQ(KDBXFile::decrypt(extended, password()).xml, kXML);

    // A hostile block length never turns into an allocation.
    Bytes hostile = b.file;
    // The length is read before the tag can be checked, because it tells where the data ends. The
    // claimed end, offset + 36 + 0xFFFFFFFF, is compared with the file size in 64-bit arithmetic;
    // the sum does not fit 32 bits.
    std::copy_n(le(0xFFFFFFFF, 4).begin(), 4, hostile.begin() + static_cast<std::ptrdiff_t>(blocks[0].offset + 32));
    EXPECT_EQ(decryptError(hostile),
              KDBXError::truncatedData(static_cast<std::int64_t>(blocks[0].offset + 36) + 0xFFFFFFFFll,
                                       static_cast<std::int64_t>(hostile.size())));
    // Twelve bytes of signature and version, then a field with id 4 that claims 0xFFFFFFFF bytes.
    // Its data would start at 17, so 17 + 0xFFFFFFFF bytes would be needed and 100 are there.
    Bytes tiny = cat({Bytes(h.rawBytes.begin(), h.rawBytes.begin() + 12), hex("04 FF FF FF FF")});
    tiny.resize(100, 0);
    EXPECT_EQ(decryptError(tiny), KDBXError::truncatedData(17 + 0xFFFFFFFFll, 100));
}

// A whole 3.1 file damaged in its last blocks fails its padding just as a cut one does; it is
// still damage, reported by block, never truncation.
TEST(KDBXFile, KDBX3DamageNearTheEndIsABlockIntegrityFailure)
{
    // In CBC, a flipped ciphertext bit garbles its own 16-byte block and flips the same bit in the
    // next one. Damage 17 bytes from the end therefore hits the last padding byte directly, while
    // damage in the final block scrambles the padding along with whatever shares that block.
    for (bool compressed : {false, true}) {
        const KDBXHeader h = makeHeader(3, 1, KDBXCipher::aes256, compressed);
        const Built b = write(h, kXML);
        const Bytes intact = KDBXFile::decrypt(b.file, password()).xml;
        // The range 1 to 32 covers the last two cipher blocks, one damaged byte at a time.
        for (std::size_t fromEnd = 1; fromEnd <= 32; ++fromEnd) {
            SCOPED_TRACE((compressed ? "gzip, byte " : "byte ") + std::to_string(fromEnd) + " from the end");
            Bytes damaged = b.file;
            damaged[damaged.size() - fromEnd] ^= 0x01;
            // Both outcomes are allowed, but each is pinned down: a successful read must give the
            // intact XML, and a failure must be of the block integrity kind.
            try {
                // Damage that hit only padding, which then checked by chance, costs nothing.
                EXPECT_EQ(KDBXFile::decrypt(damaged, password()).xml, intact);
            } catch (const KDBXError& error) {
                EXPECT_EQ(error.kind(), KDBXError::Kind::blockIntegrityFailure) << error.description();
            }
        }
    }
}

// Once the key is proven (the 3.1 start bytes or the 4.x header MAC), an early end of the file is
// truncation, never a wrong password; and a wrong password stays one wherever the 3.1 file is cut.
TEST(KDBXFile, ACutFileIsTruncatedAtEveryPointAfterTheHeader)
{
    // Two versions, two ciphers and two compression settings make eight files. Each is cut at
    // every length from the bare header to one byte short of complete, so padding, block and gzip
    // errors must all give way to truncation.
    for (std::uint16_t major : {3, 4}) {
        for (auto cipher : {KDBXCipher::aes256, KDBXCipher::chacha20}) {
            for (bool compressed : {false, true}) {
                const KDBXHeader h = makeHeader(major, major == 3 ? 1 : 0, cipher, compressed);
                const Built b = write(h, kXML);
                const std::size_t H = h.rawBytes.size();
                SCOPED_TRACE(std::to_string(major) + " " + KDBXIdentifiers::name(cipher) + (compressed ? " gzip" : "") +
                             ", " + std::to_string(b.file.size()) + " bytes");
                for (std::size_t length = H; length < b.file.size(); ++length) {
                    const Bytes cut(b.file.begin(), b.file.begin() + static_cast<std::ptrdiff_t>(length));
                    const KDBXError error = decryptError(cut);
                    EXPECT_EQ(error.kind(), KDBXError::Kind::truncatedData)
                        << "cut at " << length << ": " << error.description();
                    // A wrong password can be told in 3.x once the 32 encrypted start bytes are
                    // present. In a shorter file there is nothing complete to compare, so this
                    // check begins at H + 32.
                    if (major == 3 && length >= H + 32) {
                        EXPECT_EQ(decryptError(cut, password("wrong")), KDBXError::wrongPasswordOrKeyFile())
                            << "cut at " << length;
                    }
                }
            }
        }
    }
    // Two blocks whose padding happens to be valid under the wrong key: fewer plaintext bytes
    // than the start bytes, yet the key is still found wrong.
    const KDBXHeader h = makeHeader(3, 1, KDBXCipher::aes256, false);
    // This is the key decrypt will derive from the wrong password for this header, so the search
    // below can test the padding under the same key.
    const Bytes wrongMaster = keysFor(h, password("wrong")).master;
    // Random data has valid padding about once in 256 tries, so the search ends quickly. The
    // header is random, so the seed that succeeds changes from run to run. Two blocks with valid
    // padding leave 16 to 31 plaintext bytes, fewer than the 32 start bytes.
    for (unsigned seed = 1;; ++seed) {
        const Bytes blocks = noise(32, seed);
        try {
            AESCBC::decrypt(blocks, wrongMaster, h.encryptionIV);
        } catch (const KDBXError&) {
            continue;
        }
        EXPECT_EQ(decryptError(cat({h.rawBytes, blocks}), password("wrong")), KDBXError::wrongPasswordOrKeyFile());
        break;
    }
}

TEST(KDBXFile, KDBX4MultiBlockDamageNamesTheBlock)
{
    // Uncompressed noise larger than three blocks: block 3 holds the tail.
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::aes256, false);
    // With 83 bytes of inner header the plaintext is 3,445,811 bytes, padded to 3,445,824. That
    // gives three full blocks, one of 300,096 bytes and the terminator, five in all.
    const Bytes xml = noise(3 * MiB + 300000, 3);
    const Built b = write(h, xml);
    const auto blocks = hmacBlocks(b.file, h.rawBytes.size());
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].length, MiB);
    EXPECT_EQ(blocks[2].length, MiB);
    EXPECT_EQ(KDBXFile::decrypt(b.file, password()).xml, xml);

    struct Case {
        std::size_t offset;
        std::int64_t index;
    };
    // The third case flips bit 15 of the length. In 300,096 (0x49440) that bit is set, so the
    // length drops to 267,328 and the tag fails. If a different XML size left the bit clear, the
    // length would grow past the end of the file and give truncation instead, so check this when
    // changing the size.
    for (const auto& c : std::vector<Case>{{blocks[1].offset + 36 + MiB / 2, 1},
                                           {blocks[3].offset + 36 + 1000, 3},
                                           {blocks[3].offset + 33, 3}, // its length field, made shorter
                                           {blocks[4].offset + 5, 4}}) {
        Bytes file = b.file;
        file[c.offset] ^= 0x80;
        const KDBXError e = decryptError(file);
        EXPECT_EQ(e, KDBXError::blockIntegrityFailure(c.index));
        EXPECT_EQ(e.description(),
                  "Data block " + std::to_string(c.index) + " failed its integrity check. The file may be corrupt.");
    }

    // Blocks swapped in place keep valid tags of their own, but under the wrong index.
    Bytes swapped = b.file;
    const auto b0 = swapped.begin() + static_cast<std::ptrdiff_t>(blocks[0].offset);
    const auto b1 = swapped.begin() + static_cast<std::ptrdiff_t>(blocks[1].offset);
    // Swapping works in place because both blocks are full and so have equal length. The reader
    // expects index 0 at the first position and finds a tag made for index 1, so it stops there.
    std::swap_ranges(b0, b1, b1);
    EXPECT_EQ(decryptError(swapped), KDBXError::blockIntegrityFailure(0));
}

TEST(KDBXFile, TwofishIsRefusedAfterTheKeyIsChecked)
{
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::aes256, false);
    const Built b = write(h, kXML);
    Bytes file = b.file;
    const auto twofish = KDBXIdentifiers::uuidBytes(KDBXCipher::twofish);
    // A cipher UUID is 16 bytes whichever cipher it names, so the header length and all later
    // offsets stay the same.
    std::copy(twofish.begin(), twofish.end(), file.begin() + static_cast<std::ptrdiff_t>(fieldDataOffset(file, 2)));
    // Without new hash and MAC the change would be reported as header damage before the cipher was
    // looked at. The header object still names AES, which does no harm: resealing takes just the
    // length and master seed from it.
    reseal4(file, h, b.keys);
    EXPECT_EQ(decryptError(file), KDBXError::unsupportedCipher("twofish"));
    // With a wrong password the MAC fails first.
    EXPECT_EQ(decryptError(file, password("nope")), KDBXError::wrongPasswordOrKeyFile());
}

// Each payload is sealed with correct tags and the right key, so the outer layers pass and the
// error must come from parsing the inner header. The header is uncompressed, which lets the
// expected sizes be computed directly from the payload.
TEST(KDBXFile, InnerHeaderFaults)
{
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::chacha20, false);
    const Keys k = keysFor(h);
    const Bytes key = Bytes(64, 0x42);
    const Bytes head = standardInner(key);

    struct Case {
        const char* name;
        Bytes payload;
        KDBXError expected;
    };
    const Bytes unterminated = cat({head, innerField(3, hex("00 01"))});
    // Sizes count from the start of the plaintext. Without an end field the reader wants one more
    // id byte, hence size + 1. With three bytes after the head it has the id but not the whole
    // length, hence head + 5 against head + 3. The short cipher field is measured on its own: 4
    // bytes needed, 2 present.
    const std::vector<Case> cases = {
        {"empty binary", cat({head, innerField(3, {}), innerField(0, {}), kXML}),
         KDBXError::malformedHeader("empty binary in the inner header.")},
        {"unknown id 4", cat({head, innerField(4, {}), innerField(0, {})}),
         KDBXError::malformedHeader("unknown inner header field id 4.")},
        {"unknown id 255", cat({innerField(255, hex("01")), head, innerField(0, {})}),
         KDBXError::malformedHeader("unknown inner header field id 255.")},
        {"no stream key", cat({innerField(1, le(3, 4)), innerField(0, {}), kXML}),
         KDBXError::malformedHeader("the inner header is missing its stream cipher or key.")},
        {"no stream cipher", cat({innerField(2, key), innerField(0, {}), kXML}),
         KDBXError::malformedHeader("the inner header is missing its stream cipher or key.")},
        {"stream cipher 4", cat({innerField(1, le(4, 4)), innerField(2, key), innerField(0, {})}),
         KDBXError::unsupportedInnerStreamCipher(4)},
        {"short stream cipher field", cat({innerField(1, hex("03 00")), innerField(2, key), innerField(0, {})}),
         KDBXError::truncatedData(4, 2)},
        {"empty plaintext", Bytes{}, KDBXError::truncatedData(1, 0)},
        {"no end field", unterminated,
         KDBXError::truncatedData(static_cast<std::int64_t>(unterminated.size() + 1),
                                  static_cast<std::int64_t>(unterminated.size()))},
        {"id byte and half a length", cat({head, hex("00 00 00")}),
         KDBXError::truncatedData(static_cast<std::int64_t>(head.size() + 5),
                                  static_cast<std::int64_t>(head.size() + 3))},
        {"field longer than the plaintext", cat({head, hex("03 FF FF FF FF 01")}),
         KDBXError::truncatedData(static_cast<std::int64_t>(head.size() + 5) + 0xFFFFFFFFll,
                                  static_cast<std::int64_t>(head.size() + 6))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decryptError(seal4(h, k, c.payload)), c.expected) << c.name;
    }
}

TEST(KDBXFile, InnerHeaderReading)
{
    const KDBXHeader h = makeHeader(4, 1, KDBXCipher::aes256, true);
    const Keys k = keysFor(h);
    // Later fields 1 and 2 replace earlier ones; field 0 may carry data; binaries keep their order.
    const Bytes payload =
        cat({innerField(1, le(2, 4)), innerField(2, Bytes(32, 1)), innerField(3, hex("01 AA")),
             innerField(1, hex("03 00 00 00 FF")), innerField(2, Bytes(64, 2)), innerField(3, hex("00")),
             innerField(3, hex("05 BB CC")), innerField(0, hex("0D 0A 0D 0A")), kXML});
    // The second field 1 is five bytes long, and its first four are read as number 3 while the
    // rest is ignored. The data in field 0 is skipped, so the XML starts right after it.
    const KDBXDecrypted d = KDBXFile::decrypt(seal4(h, k, payload), password());
    EXPECT_EQ(d.innerStreamCipher, KDBXInnerStreamCipher::chaCha20);
    EXPECT_EQ(d.innerStreamKey, Bytes(64, 2));
    // The first byte of each field is the flag. A field holding just the flag, as in the second
    // one, is a valid empty attachment, whereas a field with no bytes at all is refused in
    // InnerHeaderFaults.
    EXPECT_EQ(d.binaries, (std::vector<KDBXBinary>{{1, hex("AA")}, {0, {}}, {5, hex("BB CC")}}));
    EXPECT_EQ(d.xml, kXML);

    // Stream cipher 1 is not the container's business: opening works, building the stream does not.
    for (std::uint32_t id : {0u, 1u, 2u}) {
        const KDBXDecrypted other = KDBXFile::decrypt(
            seal4(h, k, cat({innerField(1, le(id, 4)), innerField(2, Bytes(64, 3)), innerField(0, {}), kXML})),
            password());
        EXPECT_EQ(other.innerStreamCipher, static_cast<KDBXInnerStreamCipher>(id));
    }
    const KDBXDecrypted arcFour = KDBXFile::decrypt(
        seal4(h, k, cat({innerField(1, le(1, 4)), innerField(2, Bytes(64, 3)), innerField(0, {}), kXML})), password());
    EXPECT_EQ(errorOf([&] { KDBXFile::innerStream(arcFour.innerStreamCipher, arcFour.innerStreamKey); }),
              KDBXError::unsupportedInnerStreamCipher(1));
}

TEST(KDBXFile, KDBX3Faults)
{
    for (auto cipher : {KDBXCipher::aes256, KDBXCipher::chacha20}) {
        SCOPED_TRACE(KDBXIdentifiers::name(cipher));
        const KDBXHeader h = makeHeader(3, 1, cipher, false);
        const Keys k = keysFor(h);
        // Three data blocks whose contents join into one document. This gives the cases below a
        // first, a middle and a last block to damage.
        const Bytes a = toBytes("<KeePassFile>"), b = toBytes("<Meta/>"), c = toBytes("</KeePassFile>");
        const Bytes good = cat({hashedBlock(0, a), hashedBlock(1, b), hashedBlock(2, c), hashedBlock(3, {})});
        EXPECT_EQ(KDBXFile::decrypt(seal3(h, k, good), password()).xml, cat({a, b, c}));

        // Offsets within a block: index 0 to 3, hash 4 to 35, length 36 to 39, data from 40. Byte
        // 10 is therefore inside the hash, and 4 + 31 is the hash's last byte.
        Bytes badHash = hashedBlock(1, b);
        badHash[10] ^= 1;
        Bytes nonZeroEnd = hashedBlock(3, {});
        nonZeroEnd[4 + 31] = 1;
        Bytes badData = hashedBlock(1, b);
        badData.back() ^= 1;
        Bytes hostile = hashedBlock(0, a);
        std::copy_n(le(0xFFFFFFFF, 4).begin(), 4, hostile.begin() + 36);
        const Bytes block1 = hashedBlock(1, b);
        // Two data bytes are removed but the length field still counts them, so the error asks for
        // cutBlock.size() + 2.
        const Bytes cutBlock = cat({hashedBlock(0, a), Bytes(block1.begin(), block1.end() - 2)});

        struct Case {
            const char* name;
            Bytes afterStart;
            KDBXError expected;
        };
        // For an index out of sequence the error names the number stored in the block, 7, not the
        // one expected. Truncation sizes count from the end of the start bytes, not from the start
        // of the file or of the plaintext: the oversized block needs 40 + 0xFFFFFFFF.
        const std::vector<Case> cases = {
            {"index 7 where 0 expected", cat({hashedBlock(7, a), hashedBlock(8, {})}),
             KDBXError::blockIntegrityFailure(7)},
            {"index 7 where 2 expected", cat({hashedBlock(0, a), hashedBlock(1, b), hashedBlock(7, c)}),
             KDBXError::blockIntegrityFailure(7)},
            {"terminator index 7 where 1 expected", cat({hashedBlock(0, a), hashedBlock(7, {})}),
             KDBXError::blockIntegrityFailure(7)},
            {"bad block hash", cat({hashedBlock(0, a), badHash, hashedBlock(2, {})}),
             KDBXError::blockIntegrityFailure(1)},
            {"bad block data", cat({hashedBlock(0, a), badData, hashedBlock(2, {})}),
             KDBXError::blockIntegrityFailure(1)},
            {"terminator with non-zero hash",
             cat({hashedBlock(0, a), hashedBlock(1, b), hashedBlock(2, c), nonZeroEnd}),
             KDBXError::blockIntegrityFailure(3)},
            {"no terminator", cat({hashedBlock(0, a)}),
             KDBXError::truncatedData(static_cast<std::int64_t>(hashedBlock(0, a).size() + 4),
                                      static_cast<std::int64_t>(hashedBlock(0, a).size()))},
            {"cut inside a block", cutBlock,
             KDBXError::truncatedData(static_cast<std::int64_t>(cutBlock.size() + 2),
                                      static_cast<std::int64_t>(cutBlock.size()))},
            {"hostile block length", hostile,
             KDBXError::truncatedData(40 + 0xFFFFFFFFll, static_cast<std::int64_t>(hostile.size()))},
        };
        for (const auto& cs : cases)
            EXPECT_EQ(decryptError(seal3(h, k, cs.afterStart)), cs.expected) << cs.name;

        // Trailing bytes after the terminating block are ignored.
        EXPECT_EQ(KDBXFile::decrypt(seal3(h, k, cat({good, noise(50, 4)})), password()).xml, cat({a, b, c}));

        // Start bytes that differ from the header's, under the right key.
        Bytes otherStart = *h.streamStartBytes;
        // One changed bit in the last start byte has to be noticed, so the comparison must cover
        // all 32. A mismatch is taken as a wrong key even though the key is right here, because
        // 3.x has no other proof of it.
        otherStart[31] ^= 1;
        const Bytes wrongStart = cat({h.serialize(), KDBXFile::encryptPayload(cat({otherStart, good}), h, k.master)});
        EXPECT_EQ(decryptError(wrongStart), KDBXError::wrongPasswordOrKeyFile());
        EXPECT_EQ(decryptError(seal3(h, k, good), password("wrong")), KDBXError::wrongPasswordOrKeyFile());

        // Plaintext shorter than the start bytes.
        const Bytes shortPlain = cat({h.serialize(), KDBXFile::encryptPayload(Bytes(10, 0), h, k.master)});
        // The ten bytes decrypt properly under the right key, so this is reported as too little
        // data, not as a wrong password.
        EXPECT_EQ(decryptError(shortPlain), KDBXError::truncatedData(32, 10));
    }
}

TEST(KDBXFile, KDBX3PayloadAndHeaderFaults)
{
    const KDBXHeader h = makeHeader(3, 1, KDBXCipher::aes256, true);
    const Keys k = keysFor(h);

    // A damaged gzip trailer behind intact block hashes.
    Bytes gz = GZip::compress(kXML);
    // A gzip stream ends with a 4-byte CRC32 and a 4-byte length. Six bytes from the end is the
    // third CRC byte, so the data still inflates and just the checksum disagrees.
    gz[gz.size() - 6] ^= 0xFF;
    // The block hash is computed over the already damaged bytes and therefore matches. That lets
    // the data through to decompression, where the fault should be found.
    EXPECT_EQ(decryptError(seal3(h, k, cat({hashedBlock(0, gz), hashedBlock(1, {})}))),
              KDBXError::decompressionFailed("CRC32 mismatch; the compressed data is corrupt."));
    // Not gzip at all.
    EXPECT_EQ(decryptError(seal3(h, k, cat({hashedBlock(0, kXML), hashedBlock(1, {})}))).kind(),
              KDBXError::Kind::decompressionFailed);

    // An inner stream number outside the table, found after decompression.
    KDBXHeader odd = h;
    // The copy keeps the seeds, so its keys equal those of the original. Serialization in seal3
    // carries the new number into the file although rawBytes still holds the old one.
    odd.innerStreamCipherID = 9;
    const Bytes gzGood = GZip::compress(kXML);
    EXPECT_EQ(decryptError(seal3(odd, keysFor(odd), cat({hashedBlock(0, gzGood), hashedBlock(1, {})}))),
              KDBXError::unsupportedInnerStreamCipher(9));
    // Zero is within the table and means no inner stream, so the file opens.
    odd.innerStreamCipherID = 0;
    EXPECT_EQ(KDBXFile::decrypt(seal3(odd, keysFor(odd), cat({hashedBlock(0, gzGood), hashedBlock(1, {})})), password())
                  .innerStreamCipher,
              KDBXInnerStreamCipher::none);
}

TEST(KDBXFile, KeyDerivationAndCipherDispatchFaults)
{
    // The composite key has the normal size but no meaning: each derivation case must fail on its
    // header's parameters.
    const Bytes composite(32, 9);

    KDBXHeader three = makeHeader(3, 1, KDBXCipher::aes256, false);
    three.transformRounds.reset();
    KDBXHeader noSalt = makeHeader(4, 0, KDBXCipher::aes256, false);
    // The dictionary is rebuilt with the other two entries, so S is truly absent and not just
    // empty.
    VD withoutS;
    withoutS.set("$UUID", noSalt.kdfParameters->bytesValue("$UUID"));
    withoutS.set("R", VD::UInt64{1});
    noSalt.kdfParameters = withoutS;
    KDBXHeader negativeRounds = makeHeader(4, 0, KDBXCipher::aes256, false);
    // A signed -1 is stored under a valid name, yet it is refused with the same message as an
    // absent value and is not converted to a huge unsigned round count.
    negativeRounds.kdfParameters->set("R", VD::Int64{-1});
    KDBXHeader shortSalt = makeHeader(4, 0, KDBXCipher::aes256, false);
    shortSalt.kdfParameters->set("S", Bytes(31, 0));
    KDBXHeader unknownKDF = makeHeader(4, 0, KDBXCipher::aes256, false);
    unknownKDF.kdfParameters->set("$UUID", Bytes(16, 0));

    struct Case {
        const char* name;
        // Points at the local headers above, which outlive both case lists.
        const KDBXHeader* header;
        KDBXError expected;
    };
    const std::vector<Case> kdfCases = {
        {"3.x without rounds", &three,
         KDBXError::malformedHeader("KDBX 3.1 file is missing its transform parameters.")},
        {"4.x AES-KDF without S", &noSalt,
         KDBXError::malformedHeader("KDF parameter 'S' is missing or not a byte array.")},
        {"4.x AES-KDF with R = -1", &negativeRounds,
         KDBXError::malformedHeader("KDF parameter 'R' is missing or not an integer.")},
        {"4.x AES-KDF with a 31-byte S", &shortSalt,
         KDBXError::cryptoFailure("AES-KDF expects a 32-byte seed, got 31.")},
        {"unknown KDF", &unknownKDF, KDBXError::unsupportedKDF("00000000000000000000000000000000")},
    };
    for (const auto& c : kdfCases) {
        EXPECT_EQ(errorOf([&] { KDBXFile::deriveTransformedKey(*c.header, composite); }), c.expected) << c.name;
    }

    KDBXHeader aesShortIV = makeHeader(4, 0, KDBXCipher::aes256, false);
    aesShortIV.encryptionIV = Bytes(12, 0);
    KDBXHeader chachaLongIV = makeHeader(4, 0, KDBXCipher::chacha20, false);
    chachaLongIV.encryptionIV = Bytes(16, 0);
    // makeHeader gives this header a 16-byte IV, so the error has to come from the cipher.
    KDBXHeader twofish = makeHeader(4, 0, KDBXCipher::twofish, false);
    const std::vector<Case> cipherCases = {
        {"AES with a 12-byte IV", &aesShortIV, KDBXError::cryptoFailure("AES-CBC requires a 16-byte IV, got 12.")},
        {"ChaCha20 with a 16-byte nonce", &chachaLongIV,
         KDBXError::cryptoFailure("ChaCha20 requires a 12-byte nonce, got 16.")},
        {"Twofish", &twofish, KDBXError::unsupportedCipher("twofish")},
    };
    for (const auto& c : cipherCases) {
        // Thirty-two bytes are whole AES blocks and a full-size key, so neither the data length
        // nor the key distracts from the fault under test. Encrypting and decrypting must report
        // the same error.
        const Bytes data(32, 1), key(32, 2);
        EXPECT_EQ(errorOf([&] { KDBXFile::encryptPayload(data, *c.header, key); }), c.expected) << c.name;
        EXPECT_EQ(errorOf([&] { KDBXFile::decryptPayload(data, *c.header, key); }), c.expected) << c.name;
    }
}

TEST(KDBXFile, KDFFailuresComeBeforeTheHeaderHash)
{
    // The KDF UUID sits inside the hashed header; its fault is reported as such, not as damage.
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::aes256, false);
    const Built b = write(h, kXML);
    const auto uuid = KDBXIdentifiers::uuidBytes(KDBXKDF::aesKDF);
    // The UUID is located by searching for its bytes, which avoids depending on where the
    // dictionary places it. The assertion keeps a failed search from indexing past the file.
    const auto at = std::search(b.file.begin(), b.file.end(), uuid.begin(), uuid.end());
    ASSERT_NE(at, b.file.end());
    Bytes file = b.file;
    // Flipping all bits of the first byte makes the UUID unknown, and the error text shows the
    // changed value, beginning with 36. The stored header hash no longer matches either, so the
    // expected error fixes the order of the two checks.
    file[static_cast<std::size_t>(at - b.file.begin())] ^= 0xFF;
    EXPECT_EQ(decryptError(file), KDBXError::unsupportedKDF("36d9f39a628a4460bf740d08c18a4fea"));
}

TEST(KDBXFile, KeyFileCredentialsOpenOnlyWithTheSameParts)
{
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::chacha20, true);
    const Bytes keyFile = noise(100, 8);
    const KDBXCredentials keyOnly(std::nullopt, std::optional<Bytes>(keyFile));
    const KDBXCredentials both(SecureString("correct horse"), std::optional<Bytes>(keyFile));
    const KDBXCredentials emptyPassword(SecureString(""), std::optional<Bytes>(keyFile));

    // Built by hand because write() derives its keys from the default password, and this file must
    // be locked by the key file alone.
    Built b{h, keysFor(h, keyOnly), Bytes(64, 1), {}};
    b.file = KDBXFile::writeFile(h, kXML, {}, KDBXInnerStreamCipher::chaCha20, b.innerKey, b.keys.transformed,
                                 b.keys.master);
    // The same key is reached in two ways: from the raw 100-byte key file, and from its SHA-256
    // passed as a ready key. Both must open the file.
    EXPECT_EQ(KDBXFile::decrypt(b.file, keyOnly).xml, kXML);
    EXPECT_EQ(KDBXFile::decrypt(b.file, KDBXCredentials::fromKey(std::nullopt, Digest::sha256(keyFile))).xml, kXML);
    // An empty password is not the same as no password: it still contributes to the composite key,
    // so it must fail here just as a real extra password does.
    for (const auto* wrong : {&both, &emptyPassword}) {
        EXPECT_EQ(decryptError(b.file, *wrong), KDBXError::wrongPasswordOrKeyFile());
    }
}

// ---------------------------------------------------------------------------
// Save pipeline

TEST(KDBXFileSave, RenewForSaveKDBX4)
{
    KDBXHeader h = makeHeader(4, 1, KDBXCipher::chacha20, true);
    // An additional parameter that renewal does not know must survive with its value and its place
    // in the order.
    h.kdfParameters->set("X", std::string("kept"));
    const KDBXHeader before = h;
    // Renewing twice from one source shows that the fresh values differ both from the source and
    // from each other, so they cannot be derived from the old ones or be constant.
    const auto r1 = KDBXFile::renewForSave(h);
    const auto r2 = KDBXFile::renewForSave(h);
    for (const auto* r : {&r1, &r2}) {
        EXPECT_EQ(r->header.majorVersion, 4);
        EXPECT_EQ(r->header.minorVersion, 1);
        EXPECT_EQ(r->header.cipher, KDBXCipher::chacha20);
        EXPECT_TRUE(r->header.compressed);
        EXPECT_EQ(r->header.masterSeed.size(), 32u);
        EXPECT_NE(r->header.masterSeed, h.masterSeed);
        EXPECT_EQ(r->header.encryptionIV.size(), 12u);
        EXPECT_NE(r->header.encryptionIV, h.encryptionIV);
        EXPECT_EQ(r->innerStreamCipher, KDBXInnerStreamCipher::chaCha20);
        EXPECT_EQ(r->innerStreamKey.size(), 64u);
        // S gets a new value but keeps its third place, ahead of X.
        EXPECT_EQ(r->header.kdfParameters->order(), (std::vector<std::string>{"$UUID", "R", "S", "X"}));
        EXPECT_EQ(r->header.kdfParameters->bytesValue("$UUID"), h.kdfParameters->bytesValue("$UUID"));
        EXPECT_EQ(r->header.kdfParameters->unsignedValue("R"), 10u);
        EXPECT_EQ(r->header.kdfParameters->bytesValue("S").size(), 32u);
        EXPECT_NE(r->header.kdfParameters->bytesValue("S"), h.kdfParameters->bytesValue("S"));
        EXPECT_EQ(*r->header.kdfParameters->find("X"), VD::Value(std::string("kept")));
    }
    EXPECT_NE(r1.header.masterSeed, r2.header.masterSeed);
    EXPECT_NE(r1.header.encryptionIV, r2.header.encryptionIV);
    EXPECT_NE(r1.innerStreamKey, r2.innerStreamKey);
    EXPECT_NE(r1.header.kdfParameters->bytesValue("S"), r2.header.kdfParameters->bytesValue("S"));
    // The source header is left as it was.
    EXPECT_EQ(h.masterSeed, before.masterSeed);
    EXPECT_EQ(h.encryptionIV, before.encryptionIV);
    EXPECT_EQ(h.kdfParameters, before.kdfParameters);

    // No S: appended after the other parameters. No parameters at all: S alone.
    KDBXHeader noSalt = makeHeader(4, 0, KDBXCipher::aes256, false);
    VD withoutS;
    withoutS.set("$UUID", noSalt.kdfParameters->bytesValue("$UUID"));
    withoutS.set("R", VD::UInt64{10});
    withoutS.set("Z", true);
    noSalt.kdfParameters = withoutS;
    const auto renewed = KDBXFile::renewForSave(noSalt);
    EXPECT_EQ(renewed.header.kdfParameters->order(), (std::vector<std::string>{"$UUID", "R", "Z", "S"}));
    EXPECT_EQ(renewed.header.encryptionIV.size(), 16u);
    noSalt.kdfParameters.reset();
    EXPECT_EQ(KDBXFile::renewForSave(noSalt).header.kdfParameters->order(), (std::vector<std::string>{"S"}));
}

TEST(KDBXFileSave, RenewForSaveKDBX3)
{
    KDBXHeader h = makeHeader(3, 1, KDBXCipher::aes256, true);
    h.transformRounds = 60000;
    h.innerStreamCipherID = 3; // was ChaCha20 before
    const auto r = KDBXFile::renewForSave(h);
    EXPECT_EQ(r.header.majorVersion, 3);
    EXPECT_EQ(r.header.minorVersion, 1);
    EXPECT_EQ(r.header.transformRounds, 60000u);
    EXPECT_EQ(r.header.transformSeed->size(), 32u);
    EXPECT_NE(r.header.transformSeed, h.transformSeed);
    EXPECT_EQ(r.header.streamStartBytes->size(), 32u);
    EXPECT_NE(r.header.streamStartBytes, h.streamStartBytes);
    EXPECT_NE(r.header.masterSeed, h.masterSeed);
    EXPECT_EQ(r.header.encryptionIV.size(), 16u);
    // Whatever stream the old header named, a renewed 3.x header names Salsa20. This number and
    // innerStreamCipher must agree, or the reader would unprotect values with another stream than
    // the one used to protect them.
    EXPECT_EQ(r.header.innerStreamCipherID, 2u);
    EXPECT_EQ(r.innerStreamCipher, KDBXInnerStreamCipher::salsa20);
    EXPECT_EQ(r.innerStreamKey.size(), 64u);
    // A 3.x file has no inner header, so the reader gets the stream key from this header field. It
    // must be the very key the save uses.
    EXPECT_EQ(r.header.protectedStreamKey, r.innerStreamKey);
    EXPECT_FALSE(r.header.kdfParameters.has_value());
}

// Renew, derive, write and read back, as a save does.
Bytes save(const KDBXHeader& source, const Bytes& xml, const std::vector<KDBXBinary>& binaries,
           const KDBXCredentials& credentials = password())
{
    auto r = KDBXFile::renewForSave(source);
    // Renewal replaces seeds and IV, so the stored bytes must be refreshed before writing. The
    // keys are derived after that, from the renewed header; keys of the source header would not
    // fit the new seeds.
    r.header.rawBytes = r.header.serialize();
    const Keys k = keysFor(r.header, credentials);
    return KDBXFile::writeFile(r.header, xml, binaries, r.innerStreamCipher, r.innerStreamKey, k.transformed, k.master);
}

TEST(KDBXFileSave, SavedFilesKeepTheirFormatAndContent)
{
    const std::vector<KDBXBinary> binaries = {{1, toBytes("first")}, {0, Bytes{}}, {0xFF, noise(300, 5)}};
    for (auto [major, minor] : std::vector<std::pair<int, int>>{{3, 1}, {4, 0}, {4, 1}}) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        KDBXHeader h = makeHeader(static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                                  KDBXCipher::chacha20, true);
        // A value unlike makeHeader's 10, so the check at the end shows that the round count was
        // carried through the save and not reset to a default.
        if (major == 3) h.transformRounds = 1234;
        const Built original = write(h, kXML, binaries);
        const KDBXDecrypted opened = KDBXFile::decrypt(original.file, password());

        // Two saves of one opened file must agree in content and differ in all random parts.
        const Bytes first = save(opened.header, opened.xml, opened.binaries);
        const Bytes second = save(opened.header, opened.xml, opened.binaries);
        const KDBXDecrypted a = KDBXFile::decrypt(first, password());
        const KDBXDecrypted b = KDBXFile::decrypt(second, password());
        for (const auto* d : {&a, &b}) {
            EXPECT_EQ(d->header.majorVersion, major);
            EXPECT_EQ(d->header.minorVersion, minor);
            EXPECT_EQ(d->header.cipher, KDBXCipher::chacha20);
            EXPECT_TRUE(d->header.compressed);
            EXPECT_EQ(d->xml, kXML);
            // A 3.x container has no place for attachments, so they are expected to be gone after
            // the round trip.
            EXPECT_EQ(d->binaries, major == 4 ? binaries : std::vector<KDBXBinary>{});
        }
        EXPECT_NE(a.header.masterSeed, b.header.masterSeed);
        EXPECT_NE(a.header.encryptionIV, b.header.encryptionIV);
        EXPECT_NE(a.innerStreamKey, b.innerStreamKey);
        // The password is the same, but each save draws a new derivation salt, so the transformed
        // key changes too.
        EXPECT_NE(a.transformedKey, b.transformedKey);
        if (major == 3) {
            EXPECT_EQ(a.header.transformRounds, 1234u);
            EXPECT_EQ(a.innerStreamCipher, KDBXInnerStreamCipher::salsa20);
        } else {
            EXPECT_EQ(a.innerStreamCipher, KDBXInnerStreamCipher::chaCha20);
            EXPECT_NE(a.header.kdfParameters->bytesValue("S"), b.header.kdfParameters->bytesValue("S"));
        }
    }
}

TEST(KDBXFileSave, FieldsTheWriterNeverEmitsAreDropped)
{
    // A 4.1 header carrying a comment, public custom data and every 3.x field.
    KDBXHeader h = makeHeader(4, 1, KDBXCipher::aes256, false);
    const Bytes base = h.serialize();
    // Each field is an id, a 4-byte length and that many bytes. The round count, for instance, is
    // id 6, length 8, value 99.
    const Bytes extra =
        cat({Bytes{1},    le(5, 4),     toBytes("hello"), Bytes{12},   le(3, 4),  hex("00 01 00"), Bytes{5},
             le(32, 4),   Bytes(32, 7), Bytes{6},         le(8, 4),    le(99, 8), Bytes{8},        le(4, 4),
             Bytes(4, 8), Bytes{9},     le(4, 4),         Bytes(4, 9), Bytes{10}, le(4, 4),        le(3, 4)});
    // Insert before the end-of-header field (1 id + 4 length + 4 data).
    const Bytes crafted = cat({Bytes(base.begin(), base.end() - 9), extra, Bytes(base.end() - 9, base.end())});
    const KDBXHeader parsed = KDBXHeader::parse(crafted);
    // Makes sure the extra fields really were parsed. Without this, their absence after the save
    // would prove nothing.
    ASSERT_EQ(parsed.transformRounds, 99u);

    const Bytes file = save(parsed, kXML, {});
    const KDBXDecrypted d = KDBXFile::decrypt(file, password());
    EXPECT_EQ(d.xml, kXML);
    EXPECT_FALSE(d.header.transformSeed.has_value());
    EXPECT_FALSE(d.header.transformRounds.has_value());
    EXPECT_FALSE(d.header.protectedStreamKey.has_value());
    EXPECT_FALSE(d.header.streamStartBytes.has_value());
    EXPECT_FALSE(d.header.innerStreamCipherID.has_value());
    EXPECT_EQ(d.header.rawBytes, d.header.serialize()); // nothing beyond the written fields
    const std::string raw(d.header.rawBytes.begin(), d.header.rawBytes.end());
    EXPECT_EQ(raw.find("hello"), std::string::npos);
}

TEST(KDBXFileSave, BlockBoundaries)
{
    // ChaCha20 without compression: ciphertext length = inner header + XML.
    const KDBXHeader h = makeHeader(4, 0, KDBXCipher::chacha20, false);
    // The standard fields take 78 bytes and the empty end field 5, so the inner header is 83
    // bytes. Subtracting it from the wanted size gives the XML length: 1,048,493 bytes for exactly
    // 1 MiB.
    const std::size_t innerLength = standardInner(Bytes(64, 0)).size() + 5;
    struct Case {
        std::size_t ciphertext;
        std::vector<std::uint32_t> lengths;
    };
    // An exact multiple of 1 MiB must not produce an additional data block, just the terminator;
    // one byte more must produce a block of length 1. ChaCha20 adds no padding, so sizes can be
    // hit to the byte.
    for (const auto& c : std::vector<Case>{
             {MiB - 1, {MiB - 1, 0}}, {MiB, {MiB, 0}}, {MiB + 1, {MiB, 1, 0}}, {2 * MiB, {MiB, MiB, 0}}}) {
        const Bytes xml = noise(c.ciphertext - innerLength, 6);
        const Built b = write(h, xml);
        EXPECT_EQ(lengthsOf(hmacBlocks(b.file, h.rawBytes.size())), c.lengths) << c.ciphertext;
        EXPECT_EQ(KDBXFile::decrypt(b.file, password()).xml, xml);
    }

    // KDBX 3.x splits the payload the same way inside the encrypted stream.
    const KDBXHeader h3 = makeHeader(3, 1, KDBXCipher::aes256, false);
    // Here the size is the XML length itself: there is no inner header, and the start bytes stand
    // in front of the first block without counting towards it.
    for (const auto& c : std::vector<Case>{{MiB, {MiB, 0}}, {MiB + 1, {MiB, 1, 0}}}) {
        const Bytes xml = noise(c.ciphertext, 7);
        const Built b = write(h3, xml);
        // The 3.x blocks lie inside the encryption, so hmacBlocks cannot see them and the payload
        // has to be decrypted first.
        const Bytes plain =
            AESCBC::decrypt(Bytes(b.file.begin() + static_cast<std::ptrdiff_t>(h3.rawBytes.size()), b.file.end()),
                            b.keys.master, h3.encryptionIV);
        ByteReader reader(plain);
        // Skips the start bytes. The loop then reads index, hash, length and data, and leaves
        // after the empty block has been recorded.
        reader.read(32);
        std::vector<std::uint32_t> lengths;
        for (std::uint32_t index = 0;; ++index) {
            EXPECT_EQ(reader.readUInt32(), index);
            reader.read(32);
            lengths.push_back(reader.readUInt32());
            reader.read(lengths.back());
            if (lengths.back() == 0) break;
        }
        // The terminator must be the last thing in the plaintext, with the padding already removed
        // by the decryption.
        EXPECT_EQ(reader.remaining(), 0u);
        EXPECT_EQ(lengths, c.lengths) << c.ciphertext;
    }
}

TEST(KDBXFileSave, KDBX3WriteNeedsStreamStartBytes)
{
    KDBXHeader h = makeHeader(3, 1, KDBXCipher::aes256, false);
    h.streamStartBytes.reset();
    // Key derivation does not use the start bytes, so it succeeds and the failure is left to
    // writeFile.
    const Keys k = keysFor(h);
    EXPECT_EQ(errorOf([&] {
                  KDBXFile::writeFile(h, kXML, {}, KDBXInnerStreamCipher::salsa20, Bytes(64, 0), k.transformed,
                                      k.master);
              }),
              KDBXError::malformedHeader("KDBX 3.1 save has no stream start bytes."));
}

} // namespace
