/*
 * Checks gzip compression and decompression against each other, against the system gzip tool and
 * against members damaged on purpose. Payloads are generated from a fixed seed; members are then
 * made by GZip::compress, by the tool or by hand, and small helpers patch header fields, trailer
 * bytes or the stream between them. Failure tests turn the thrown KDBXError into its text and
 * compare that, so they also pin which check fires first. Tests that need the gzip program are
 * skipped where it is not installed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KDBX/container/GZip.h"
#include "KDBX/core/ByteReader.h"
#include "KDBX/core/KDBXError.h"
#include "TestSupport.h"

using kdbx::Bytes;
using kdbx::GZip;
using kdbx::KDBXError;

namespace {

// Bits of the flag byte at offset 3 of a gzip header. Each one announces an optional field after
// the ten fixed bytes, and the fields follow in the order FEXTRA, FNAME, FCOMMENT, FHCRC, whatever
// the order of the bits.
constexpr std::uint8_t kFHCRC = 0x02;
constexpr std::uint8_t kFEXTRA = 0x04;
constexpr std::uint8_t kFNAME = 0x08;
constexpr std::uint8_t kFCOMMENT = 0x10;

// Half pseudo-random bytes, half repetitive text, like an XML payload with
// base64 values in it.
Bytes mixedPayload(std::size_t size)
{
    // The fixed seed and the standard's exact definition of mt19937 give the same bytes on every
    // run and platform.
    std::mt19937 rng(1234);
    Bytes out;
    out.reserve(size);
    const std::string text = "<Entry><String><Key>Title</Key><Value>Some title</Value></String></Entry>\n";
    // A full pass adds 200 random bytes and the 74 characters of text. Both inner loops check the
    // size, so the result is exact: 40,000 bytes are 145 full passes (39,730), then 200 random
    // bytes and the first 70 characters.
    while (out.size() < size) {
        for (int i = 0; i < 200 && out.size() < size; ++i)
            out.push_back(static_cast<std::uint8_t>(rng()));
        for (char c : text) {
            if (out.size() == size) break;
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

// The error's description, or "decompressed" when there is none.
std::string decompressFailure(const Bytes& member)
{
    try {
        GZip::decompress(member);
        return "decompressed";
    } catch (const KDBXError& e) {
        // Only KDBXError is turned into text; another exception type escapes and fails the test.
        return e.description();
    }
}

std::string failure(const std::string& detail)
{
    return "Could not decompress the database contents: " + detail;
}

std::string bytesAsString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// A member written by the system gzip tool from `payload`.
Bytes systemGzip(const Bytes& payload, const std::vector<std::string>& options)
{
    testsupport::TempDir dir;
    const auto file = dir / "payload.xml";
    testsupport::writeFile(file, payload);
    // Without -n the tool stores the input's name in the header, which is why the payload goes
    // through a named file and not a pipe.
    std::vector<std::string> argv{"gzip", "-c"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    const auto result = testsupport::run(argv);
    // ASSERT_EQ needs a function returning void, so a failed run is only recorded here and callers
    // check the size before indexing.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Bytes(result.out.begin(), result.out.end());
}

// `member` (which has no optional fields) rebuilt with the given flag fields.
Bytes withHeaderFields(const Bytes& member, std::uint8_t flags, const Bytes& fields)
{
    // Splits after the ten fixed header bytes and puts the fields in between. The trailer needs no
    // update, as its CRC and size cover the uncompressed data only.
    Bytes out(member.begin(), member.begin() + 10);
    out[3] = flags;
    out.insert(out.end(), fields.begin(), fields.end());
    out.insert(out.end(), member.begin() + 10, member.end());
    return out;
}

void setUInt32(Bytes& b, std::size_t offset, std::uint32_t v)
{
    kdbx::storeUInt32LE(b.data() + offset, v);
}

class GZipTests : public ::testing::Test {
protected:
    const Bytes payload = mixedPayload(40'000);
};

TEST_F(GZipTests, RoundTrips)
{
    const Bytes payloads[] = {Bytes{}, kdbx::toBytes("hello, world"), Bytes(1, 0x00), mixedPayload(3 << 20)};
    for (const auto& p : payloads) {
        SCOPED_TRACE(p.size());
        const Bytes member = GZip::compress(p);
        // Ten header bytes plus eight trailer bytes is the minimum, and the lines below index into
        // both ends.
        ASSERT_GE(member.size(), 18u);
        EXPECT_EQ(testsupport::toHex(Bytes(member.begin(), member.begin() + 10)), "1f8b08000000000000ff");
        EXPECT_EQ(kdbx::loadUInt32LE(member.data() + member.size() - 4), p.size());
        EXPECT_EQ(GZip::decompress(member), p);
    }
}

TEST_F(GZipTests, EmptyInputIsAnEighteenByteMember)
{
    // With no input there is no DEFLATE data at all: the ten header bytes are followed directly by
    // a zero CRC and a zero size. The reader must accept that form too.
    EXPECT_EQ(GZip::compress({}), testsupport::hex("1f8b08000000000000ff 00000000 00000000"));
    EXPECT_TRUE(GZip::decompress(testsupport::hex("1f8b08000000000000ff 00000000 00000000")).empty());
}

TEST_F(GZipTests, EveryLevelRoundTripsAndABadLevelCannotInitialise)
{
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(GZip::decompress(GZip::compress(payload, level)), payload);
    }
    EXPECT_EQ(testsupport::errorOf([&] { GZip::compress(payload, 42); }).description(),
              failure("could not initialise the DEFLATE stream."));
}

TEST_F(GZipTests, SystemGzipReadsOurMembers)
{
    if (!testsupport::haveProgram("gzip")) GTEST_SKIP() << "gzip not installed";
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "member.gz", GZip::compress(payload));
    const auto result = testsupport::run({"gzip", "-dc", (dir / "member.gz").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, bytesAsString(payload));
}

TEST_F(GZipTests, ReadsMembersWithOptionalHeaderFields)
{
    if (!testsupport::haveProgram("gzip")) GTEST_SKIP() << "gzip not installed";
    const Bytes named = systemGzip(payload, {});
    ASSERT_GE(named.size(), 18u);
    // Without a stored name the FNAME row below would pass without testing anything.
    ASSERT_EQ(named[3] & kFNAME, kFNAME) << "gzip -c stores the file name";
    const Bytes plain = systemGzip(payload, {"-n", "-9"});
    ASSERT_GE(plain.size(), 18u);
    // withHeaderFields needs a member whose header ends at byte 10.
    ASSERT_EQ(plain[3], 0);

    const Bytes extra = testsupport::hex("0800 4b4c 0400 01020304"); // XLEN 8: one subfield "KL" of 4 bytes
    const Bytes headerCRC = testsupport::hex("abcd");                // not verified
    // The length is little-endian: 0x012C is 300, while the low byte alone would give 44 and end
    // the field inside the filler.
    Bytes longExtra = testsupport::hex("2c01");                      // XLEN 300: both length bytes count
    longExtra.resize(2 + 300, 0x5A);
    const std::pair<const char*, Bytes> members[] = {
        {"gzip -c (FNAME)", named},
        {"gzip -n (no fields)", plain},
        {"FHCRC", withHeaderFields(plain, kFHCRC, headerCRC)},
        {"FEXTRA", withHeaderFields(plain, kFEXTRA, extra)},
        {"FEXTRA of 300 bytes", withHeaderFields(plain, kFEXTRA, longExtra)},
        {"empty FEXTRA", withHeaderFields(plain, kFEXTRA, testsupport::hex("0000"))},
        {"FTEXT and reserved bits ignored", withHeaderFields(plain, 0xE1, {})},
        {"all fields",
         withHeaderFields(plain, kFHCRC | kFEXTRA | kFNAME | kFCOMMENT,
                          testsupport::hex("0800 4b4c 0400 01020304  6e616d6500  636f6d6d656e7400  abcd"))},
    };
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GZip::decompress(member), payload);
    }
}

TEST_F(GZipTests, BytesBetweenTheDeflateEndAndTheTrailerAreIgnored)
{
    Bytes member = GZip::compress(payload);
    // Holds the gzip magic and method bytes, so a reader that looked for a further member here
    // would be caught.
    const Bytes garbage = testsupport::hex("00 ff 1f 8b 08 00 de ad be ef");
    // The trailer stays the last eight bytes, so it has to be located from the end of the member,
    // not from where DEFLATE stops.
    member.insert(member.end() - 8, garbage.begin(), garbage.end());
    EXPECT_EQ(GZip::decompress(member), payload);
}

TEST_F(GZipTests, ReportsEachFailureWithItsText)
{
    const Bytes good = GZip::compress(payload);
    const std::string size = std::to_string(payload.size());
    // Flips bits in one byte counted from the end. Offsets 4 to 1 are the size field, lowest byte
    // first, and 8 to 5 are the CRC.
    const auto changed = [&](std::size_t offsetFromEnd, std::uint8_t xorMask) {
        Bytes b = good;
        b[b.size() - offsetFromEnd] ^= xorMask;
        return b;
    };
    // A hand-made header with the given flags, followed by `rest`.
    const auto member = [](std::uint8_t flags, const char* rest) {
        Bytes b = testsupport::hex(std::string("1f8b0800 00000000 00ff") + rest);
        b[3] = flags;
        return b;
    };
    Bytes truncatedDeflate = good;
    // Cuts the last 100 bytes before the trailer and leaves the trailer intact, so the incomplete
    // stream is the only fault.
    truncatedDeflate.erase(truncatedDeflate.end() - 8 - 100, truncatedDeflate.end() - 8);
    Bytes sizeAndCRCChanged = changed(4, 0x01);
    sizeAndCRCChanged[sizeAndCRCChanged.size() - 8] ^= 0x01;
    Bytes badMethod = good;
    badMethod[2] = 7;
    Bytes badMagic = good;
    badMagic[1] = 0x8C;

    // In "FEXTRA one byte too long" the member has 20 bytes and its trailer starts at 12, but the
    // field ends at 13. An overlong FEXTRA followed by FNAME reports the name, so the overrun is
    // judged after the fields are walked. Flipping the lowest size bit turns 40000 into 40001. In
    // the reserved block row, the low three bits of 0xff mean a final block of type 3, which
    // DEFLATE does not define.
    const std::pair<const char*, std::pair<Bytes, std::string>> cases[] = {
        {"17 bytes", {Bytes(good.begin(), good.begin() + 17), "gzip stream is only 17 bytes."}},
        {"nothing", {Bytes{}, "gzip stream is only 0 bytes."}},
        {"bad magic", {badMagic, "missing gzip magic bytes."}},
        {"method 7", {badMethod, "unsupported gzip compression method 7."}},
        {"FNAME without a zero byte", {member(kFNAME, "41414141 41414141"), "unterminated FNAME."}},
        {"FCOMMENT without a zero byte",
         {member(kFNAME | kFCOMMENT, "6e00 4141414141414141"), "unterminated FCOMMENT."}},
        {"FEXTRA longer than the data", {member(kFEXTRA, "ffff 000000000000"), "gzip header overruns the data."}},
        {"FEXTRA one byte too long", {member(kFEXTRA, "0100 00000000 00000000"), "gzip header overruns the data."}},
        {"FEXTRA past the end, then FNAME", {member(kFEXTRA | kFNAME, "ffff 000000000000"), "unterminated FNAME."}},
        {"FHCRC eating into the trailer", {member(kFHCRC, "0000 0000 0000 0000"), "gzip header overruns the data."}},
        {"size field changed",
         {changed(4, 0x01),
          "size mismatch: got " + size + ", gzip trailer says " + std::to_string(payload.size() ^ 0x01) + "."}},
        {"size checked before CRC",
         {sizeAndCRCChanged,
          "size mismatch: got " + size + ", gzip trailer says " + std::to_string(payload.size() ^ 0x01) + "."}},
        {"size beyond what the stream can hold",
         {changed(1, 0x40), "the gzip trailer claims more data than the DEFLATE stream can hold."}},
        {"CRC field changed", {changed(8, 0x01), "CRC32 mismatch; the compressed data is corrupt."}},
        {"reserved block type", {member(0, "ff ff ff ff 00000000 00000000"), "the DEFLATE stream is corrupt."}},
        {"DEFLATE cut short", {truncatedDeflate, "the DEFLATE stream is corrupt."}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decompressFailure(c.first), failure(c.second));
    }
}

TEST_F(GZipTests, AStreamLongerThanItsTrailerSaysIsRefusedThere)
{
    // The output buffer is sized from the trailer once; a bomb cannot make it grow.
    const Bytes zeros(4 << 20, 0);
    const Bytes member = GZip::compress(zeros);
    // The stream really holds 4,194,304 bytes, so the three small claims are exceeded while
    // inflating. 0xFFFFFFFF could not fit the stream either, yet it reports the size limit, so
    // that check comes first.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0u, "the DEFLATE stream holds more data than the gzip trailer says."},
        {1u, "the DEFLATE stream holds more data than the gzip trailer says."},
        {65536u, "the DEFLATE stream holds more data than the gzip trailer says."},
        {0xFFFFFFFFu, "the decompressed data exceeds the size limit."},
        // 4 MiB of zeros deflate to about 4 KiB, which can never hold 1 GiB.
        {1u << 30, "the gzip trailer claims more data than the DEFLATE stream can hold."},
    };
    for (const auto& [claimed, text] : cases) {
        SCOPED_TRACE(claimed);
        Bytes lying = member;
        setUInt32(lying, lying.size() - 4, claimed);
        EXPECT_EQ(decompressFailure(lying), failure(text));
    }
    // The untouched member must still decompress, which shows that the claimed sizes caused the
    // refusals and not the extreme compression ratio.
    EXPECT_EQ(GZip::decompress(member), zeros);
}

} // namespace
