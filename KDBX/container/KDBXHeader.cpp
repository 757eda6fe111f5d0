/*
 * Reads and writes the unencrypted start of a KDBX file. Parsing checks the signatures and
 * version, then walks a run of id, length and data fields up to the end field, and only then
 * checks that the fields the major version needs were there. Serializing builds the same layout
 * from the struct's members and not from rawBytes. The major version decides both the width of
 * each length (two bytes below 4, four from 4 on) and which fields are written.
 */
#include "KDBX/container/KDBXHeader.h"

#include "KDBX/core/ByteReader.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"

namespace kdbx {

namespace {

constexpr std::uint32_t kSignature1 = 0x9AA2D903;
constexpr std::uint32_t kSignature2 = 0xB54BFB67;

// The values are the id bytes stored in the file, so they must not be renumbered. Saving writes 5,
// 6, 8, 9 and 10 only below version 4 and 11 only from 4 on, while parse takes them in either
// version.
enum FieldID : std::uint8_t {
    endOfHeader = 0,
    comment = 1,
    cipherID = 2,
    compressionFlags = 3,
    masterSeedField = 4,
    transformSeedField = 5,
    transformRoundsField = 6,
    encryptionIVField = 7,
    protectedStreamKeyField = 8,
    streamStartBytesField = 9,
    innerRandomStreamID = 10,
    kdfParametersField = 11,
    publicCustomData = 12,
};

Bytes copy(std::span<const std::uint8_t> data)
{
    return Bytes(data.begin(), data.end());
}

// Appends id, little-endian length and data. A four-byte value under id 3 takes 9 bytes with wide
// lengths (1 + 4 + 4) and 7 with narrow ones (1 + 2 + 4).
void writeField(Bytes& out, std::uint8_t id, std::span<const std::uint8_t> data, bool wideLength)
{
    out.push_back(id);
    std::uint8_t len[4];
    if (wideLength) {
        storeUInt32LE(len, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), len, len + 4);
    } else {
        // Nothing the system writes into a 3.x header comes near 64 KiB.
        storeUInt16LE(len, static_cast<std::uint16_t>(data.size()));
        out.insert(out.end(), len, len + 2);
    }
    out.insert(out.end(), data.begin(), data.end());
}

} // namespace

void KDBXHeader::checkSignature(std::span<const std::uint8_t> fileStart)
{
    ByteReader reader(fileStart);
    const std::uint32_t sig1 = reader.readUInt32();
    if (sig1 != kSignature1) throw KDBXError::notAKDBXFile(sig1);
    const std::uint32_t sig2 = reader.readUInt32();
    if (sig2 != kSignature2) throw KDBXError::notAKDBXFile(sig2);
    // The minor number is stored before the major one: the bytes 01 00 04 00 mean version 4.1. Any
    // minor number is accepted.
    const std::uint16_t minor = reader.readUInt16();
    const std::uint16_t major = reader.readUInt16();
    if (major != 3 && major != 4) throw KDBXError::unsupportedFormatVersion(major, minor);
}

KDBXHeader KDBXHeader::parse(std::span<const std::uint8_t> fileBytes)
{
    checkSignature(fileBytes);
    ByteReader reader(fileBytes);
    // Steps over the two signatures that checkSignature has compared through its own reader, which
    // leaves this one at the version.
    reader.read(8);
    KDBXHeader header;
    header.minorVersion = reader.readUInt16();
    header.majorVersion = reader.readUInt16();
    const bool wide = header.majorVersion >= 4;

    // These four fields fill members that are not optional, and the cipher and compression members
    // have defaults. Without the flags a missing field would pass for aes256 or compressed data.
    bool sawCipher = false, sawCompression = false, sawSeed = false, sawIV = false;
    for (;;) {
        const std::uint8_t id = reader.readUInt8();
        const std::uint32_t length = wide ? reader.readUInt32() : reader.readUInt16();
        const auto data = reader.read(length);
        // Numbers are read through a reader of the field's own bytes. The outer reader already
        // stands at the next field, so a field longer than its number cannot shift what follows.
        ByteReader field(data);
        switch (id) {
        case endOfHeader:
            // Leaves only the switch; the break below it then ends the loop. The other accepted
            // fields use continue to go on to the next one. A repeated field replaces the earlier
            // value.
            break;
        case comment:
        case publicCustomData:
            continue;
        case cipherID: {
            // The lookup compares whole hex strings, so an id that is not exactly 16 bytes long
            // also ends up as unsupportedCipher.
            auto cipher = KDBXIdentifiers::cipherFromUUID(data);
            if (!cipher) throw KDBXError::unsupportedCipher(Encoding::hex(data));
            header.cipher = *cipher;
            sawCipher = true;
            continue;
        }
        case compressionFlags: {
            const std::uint32_t flags = field.readUInt32();
            if (flags > 1) throw KDBXError::unsupportedCompression(flags);
            header.compressed = flags == 1;
            sawCompression = true;
            continue;
        }
        case masterSeedField:
            header.masterSeed = copy(data);
            sawSeed = true;
            continue;
        case transformSeedField:
            header.transformSeed = copy(data);
            continue;
        case transformRoundsField:
            header.transformRounds = field.readUInt64();
            continue;
        case encryptionIVField:
            header.encryptionIV = copy(data);
            sawIV = true;
            continue;
        case protectedStreamKeyField:
            header.protectedStreamKey = copy(data);
            continue;
        case streamStartBytesField:
            header.streamStartBytes = copy(data);
            continue;
        case innerRandomStreamID:
            header.innerStreamCipherID = field.readUInt32();
            continue;
        case kdfParametersField:
            header.kdfParameters = VariantDictionary::parse(data);
            continue;
        default:
            throw KDBXError::malformedHeader("unknown header field id " + std::to_string(id) + ".");
        }
        break;
    }

    if (!sawCipher) throw KDBXError::malformedHeader("no cipher field.");
    if (!sawCompression) throw KDBXError::malformedHeader("no compression field.");
    if (!sawSeed || header.masterSeed.size() != 32) {
        throw KDBXError::malformedHeader("master seed is missing or not 32 bytes.");
    }
    if (!sawIV) throw KDBXError::malformedHeader("no encryption IV.");
    // Here the optionals themselves show whether a field was present, so a field stored with no
    // data still counts as present for the byte arrays.
    if (header.majorVersion == 3) {
        if (!header.transformRounds || !header.transformSeed) {
            throw KDBXError::malformedHeader("KDBX 3.1 file is missing its transform seed or round count.");
        }
        if (!header.innerStreamCipherID || !header.protectedStreamKey || !header.streamStartBytes) {
            throw KDBXError::malformedHeader("KDBX 3.1 file is missing its inner-stream fields.");
        }
    } else if (!header.kdfParameters) {
        throw KDBXError::malformedHeader("KDBX 4 file has no KDF parameters.");
    }
    // The reader now stands just past the end field's data, so this takes everything from the
    // first signature byte to there. It is a copy and outlives fileBytes.
    header.rawBytes = copy(fileBytes.first(reader.position()));
    return header;
}

// Leaves rawBytes as it was, so after a member has changed the result can differ from it. Absent
// optional members are written as empty data, zero rounds or inner stream cipher 2 (salsa20), not
// reported.
Bytes KDBXHeader::serialize() const
{
    const bool wide = majorVersion >= 4;
    // The fixed start is filled by offset: signatures at 0 and 4, minor version at 8, major at 10.
    // Fields are appended after these 12 bytes.
    Bytes out(12);
    storeUInt32LE(out.data(), kSignature1);
    storeUInt32LE(out.data() + 4, kSignature2);
    storeUInt16LE(out.data() + 8, minorVersion);
    storeUInt16LE(out.data() + 10, majorVersion);

    const auto cipherUUID = KDBXIdentifiers::uuidBytes(cipher);
    writeField(out, cipherID, cipherUUID, wide);
    // One buffer serves several numbers, because writeField copies the bytes out before the next
    // store overwrites them.
    std::uint8_t number[8];
    storeUInt32LE(number, compressed ? 1 : 0);
    writeField(out, compressionFlags, std::span(number, 4), wide);
    writeField(out, masterSeedField, masterSeed, wide);
    if (!wide) {
        writeField(out, transformSeedField, transformSeed.value_or(Bytes{}), wide);
        storeUInt64LE(number, transformRounds.value_or(0));
        writeField(out, transformRoundsField, std::span(number, 8), wide);
        writeField(out, encryptionIVField, encryptionIV, wide);
        writeField(out, protectedStreamKeyField, protectedStreamKey.value_or(Bytes{}), wide);
        writeField(out, streamStartBytesField, streamStartBytes.value_or(Bytes{}), wide);
        storeUInt32LE(number, innerStreamCipherID.value_or(2));
        writeField(out, innerRandomStreamID, std::span(number, 4), wide);
    } else {
        writeField(out, kdfParametersField, kdfParameters ? kdfParameters->serialize() : Bytes{}, wide);
        writeField(out, encryptionIVField, encryptionIV, wide);
    }
    // CR LF CR LF as the end field's data. parse goes by the field id alone and doesn't compare
    // these bytes.
    const std::uint8_t terminator[4] = {0x0D, 0x0A, 0x0D, 0x0A};
    writeField(out, endOfHeader, terminator, wide);
    return out;
}

KDBXKDF KDBXHeader::kdf() const
{
    // Below version 4 the choice is fixed, so the KDF parameters are not consulted even if they
    // are set.
    if (majorVersion < 4) return KDBXKDF::aesKDF;
    // parse has already ensured this for a version 4 file; the check serves headers filled in by
    // other means.
    if (!kdfParameters) throw KDBXError::malformedHeader("KDBX 4 file has no KDF parameters.");
    const Bytes uuid = kdfParameters->bytesValue("$UUID");
    auto kdf = KDBXIdentifiers::kdfFromUUID(uuid);
    if (!kdf) throw KDBXError::unsupportedKDF(Encoding::hex(uuid));
    return *kdf;
}

} // namespace kdbx
