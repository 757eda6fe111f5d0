// Every database of the peer corpus opens, or fails, as its manifest says.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "KDBX/core/Digest.h"
#include "KDBX/core/Encoding.h"
#include "KDBX/core/KDBXError.h"
#include "KDBX/document/KDBXDatabase.h"
#include "TestSupport.h"

using namespace kdbx;
using testsupport::errorOf;
using testsupport::peersDir;

namespace {

// One manifest item with the project folder it came from. File and key file names in the manifest
// are relative to that folder. `file` must be present, since indexing a constant JSON object with
// an absent key is not allowed.
struct Case {
    std::filesystem::path folder;
    nlohmann::json manifest;
    std::string name() const { return folder.filename().string() + "/" + manifest["file"].get<std::string>(); }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Case`. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name();
}

// Collects the items of every project's manifest. It returns an empty list when the corpus is
// absent, which lets the tests below be left out or skipped instead of failing.
std::vector<Case> corpus()
{
    std::vector<Case> cases;
    auto dir = peersDir();
    if (!dir) return cases;
    for (const auto& project : std::filesystem::directory_iterator(*dir)) {
        const auto manifestPath = project.path() / "manifest.json";
        // Folders without a manifest are passed over.
        if (!std::filesystem::exists(manifestPath)) continue;
        std::ifstream in(manifestPath);
        for (auto& item : nlohmann::json::parse(in))
            cases.push_back({project.path(), item});
    }
    return cases;
}

// A JSON null means that the component is not part of the key at all, which differs from an empty
// password. Both values must come from keys that exist in the manifest, with null written out
// where there is none.
KDBXCredentials credentialsFor(const Case& c, const nlohmann::json& password, const nlohmann::json& keyfile)
{
    std::optional<SecureString> pw;
    if (!password.is_null()) pw = SecureString(password.get<std::string>());
    std::optional<std::filesystem::path> key;
    if (!keyfile.is_null()) key = c.folder / keyfile.get<std::string>();
    return KDBXCredentials(pw, key);
}

// Joins group names and title with slashes, so an entry `T` in group `B` under `A` becomes
// `A/B/T`. Entries with the same path and title are all kept.
std::multiset<std::string> entryPaths(const KDBXDatabase& db)
{
    std::multiset<std::string> paths;
    for (const auto& e : db.entries()) {
        std::string path;
        for (const auto& g : e.groupPath.names())
            path += g + "/";
        paths.insert(path + e.title);
    }
    return paths;
}

// Maps a file that must not open to the error kind it should give. Version failures are decided
// first, from the manifest's format or the file name, then come the individually named files, and
// last the files whose key file is marked invalid.
KDBXError::Kind expectedFailure(const Case& c)
{
    const std::string file = c.manifest["file"];
    const std::string format = c.manifest.value("format", "");
    // `rfind` with position 0 is a prefix test: it can match only at the start of the string.
    if (format.rfind("KDBX 2.", 0) == 0 || file == "broken_kdbx_version.kdbx") {
        return KDBXError::Kind::unsupportedFormatVersion;
    }
    if (file == "broken_random_data.kdbx") return KDBXError::Kind::notAKDBXFile;
    if (file == "BrokenHeaderHash.kdbx") return KDBXError::Kind::headerIntegrityFailure;
    if (c.manifest.value("keyfile_kind", "").find("[invalid") != std::string::npos) {
        return KDBXError::Kind::malformedKeyFile;
    }
    // A new negative file without a rule here fails the test even if the kind returned below
    // happens to match.
    ADD_FAILURE() << "no expected failure known for " << c.name();
    return KDBXError::Kind::notAKDBXFile;
}

// Opens the file with the given credentials and returns the kind of the error raised. The trace
// adds the file's name to a failure reported inside.
KDBXError::Kind failureOf(const Case& c, const nlohmann::json& password, const nlohmann::json& keyfile)
{
    SCOPED_TRACE(c.name() + " must fail to open");
    return errorOf([&] {
               KDBXDatabase::open(c.folder / c.manifest["file"].get<std::string>(),
                                  credentialsFor(c, password, keyfile));
           })
        .kind();
}

} // namespace

// Holds no state of its own; it only carries the manifest item to the tests.
class PeerDatabase : public testing::TestWithParam<Case> {};

// The branches run from special to ordinary. Files with no known password are skipped; negative
// files, 2.x formats, Twofish and challenge-response files must each fail in their own way;
// whatever is left has to open. Each special branch returns, so the code after it can assume a
// file that opens with its password and key file.
TEST_P(PeerDatabase, OpensOrFailsAsItsManifestSays)
{
    const Case& c = GetParam();
    const auto& m = c.manifest;
    {
        if (m.contains("transformed_key_hex")) GTEST_SKIP() << "no password is known for this file";
        const std::string format = m.value("format", "");
        if (m.value("negative", false) || format.rfind("KDBX 2.", 0) == 0) {
            EXPECT_EQ(failureOf(c, m["password"], m["keyfile"]), expectedFailure(c));
            return;
        }
        if (m.value("cipher", "") == "twofish") {
            // The whole error is compared, not just its kind, so the cipher's name has to be right
            // as well.
            EXPECT_EQ(errorOf([&] {
                          KDBXDatabase::open(c.folder / m["file"].get<std::string>(),
                                             credentialsFor(c, m["password"], m["keyfile"]));
                      }),
                      KDBXError::unsupportedCipher("twofish"));
            return;
        }
        if (m.contains("challenge_response")) {
            // Without the hardware key's response the password alone is wrong.
            EXPECT_EQ(failureOf(c, m["password"], m["keyfile"]), KDBXError::Kind::wrongPasswordOrKeyFile);
            return;
        }
        // Wrong credentials are tried before the right ones. Two kinds are accepted because a
        // wrong pair can fail at the key file itself or later, when the resulting key does not
        // fit.
        for (const auto& wrong : m.value("also_fails_with", nlohmann::json::array())) {
            const auto kind = failureOf(c, wrong["password"], wrong["keyfile"]);
            EXPECT_TRUE(kind == KDBXError::Kind::wrongPasswordOrKeyFile || kind == KDBXError::Kind::malformedKeyFile)
                << static_cast<int>(kind);
        }
        // The catch turns an exception into a failure that gives its message, so the report says
        // why the file did not open.
        try {
            const auto db = KDBXDatabase::open(c.folder / m["file"].get<std::string>(),
                                               credentialsFor(c, m["password"], m["keyfile"]));
            const auto paths = entryPaths(db);
            // The observed list needs to be contained in the entries read; additional entries are
            // not an error. An item without the list checks just that the file opens and its
            // groups can be read.
            for (const auto& observed : m.value("observed_entries_keepassxc_cli", nlohmann::json::array())) {
                EXPECT_TRUE(paths.count(observed.get<std::string>())) << "missing entry " << observed;
            }
            EXPECT_NO_THROW(db.groups());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "did not open: " << e.what();
        }
    }
}

// A save of a database just opened reads back with the same entries, groups,
// attachments and document: nothing is lost that the program does not show.
TEST_P(PeerDatabase, SavedCopyReadsBackIdentically)
{
    const Case& c = GetParam();
    const auto& m = c.manifest;
    // Leaves out every kind of file that the test above expects not to open, so the unguarded open
    // below is expected to succeed.
    if (!m.value("verified_open", false) || m.value("negative", false) || m.contains("transformed_key_hex") ||
        m.contains("challenge_response") || m.value("cipher", "") == "twofish" ||
        m.value("format", "").rfind("KDBX 2.", 0) == 0) {
        GTEST_SKIP() << "does not open with a password and key file";
    }
    const auto original =
        KDBXDatabase::open(c.folder / m["file"].get<std::string>(), credentialsFor(c, m["password"], m["keyfile"]));
    const Bytes saved = original.serialize();
    // Reopening uses the credentials of the original, so a difference found below comes from
    // saving or reading and not from the key.
    const auto reopened = KDBXDatabase::openBytes(saved, original.credentials());

    EXPECT_EQ(reopened.formatVersion(), original.formatVersion());
    EXPECT_EQ(reopened.cipherName(), original.cipherName());
    EXPECT_EQ(reopened.kdfName(), original.kdfName());
    EXPECT_EQ(reopened.header().compressed, original.header().compressed);
    // The one value here that must differ: each save needs a fresh master seed, because the
    // encryption key is derived from it and would otherwise repeat for the same credentials.
    EXPECT_NE(reopened.header().masterSeed, original.header().masterSeed);
    EXPECT_EQ(reopened.entries(), original.entries());
    EXPECT_EQ(reopened.groups(), original.groups());
    EXPECT_EQ(reopened.binaries(), original.binaries());

    // Every element, attribute and unknown setting survives; only the 3.x header
    // hash kept inside the XML names the new header.
    auto withoutHeaderHash = [](const KDBXDatabase& db) {
        // Works on a copy, so blanking the hash leaves the database itself unchanged. The hash
        // covers the header, and the header changes with its new master seed. Documents without
        // the element skip the step.
        XMLDocument copy = db.document().copy();
        if (XMLElement hash = copy.root().child("Meta").child("HeaderHash")) hash.setText("");
        const Bytes bytes = copy.serialize();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(withoutHeaderHash(reopened), withoutHeaderHash(original));
}

// GoogleTest allows only letters, digits and underscores in parameter names, so
// `keepassxc/Format400.kdbx` becomes `keepassxc_Format400_kdbx`. The results must also be unique:
// two files that differ only in punctuation would collide.
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name();
    for (auto& ch : name) {
        // The cast is needed because `isalnum` is undefined for negative values, which bytes of
        // non-ASCII file names can be where `char` is signed.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifests, PeerDatabase, testing::ValuesIn(corpus()), caseName);
// Without the corpus the suite has no parameters, and GoogleTest would report that as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PeerDatabase);

// Values the peers' own tests assert; protected ones prove the inner stream
// ran in document order across every entry and history item before them.
TEST(PeerCorpus, FieldValuesMatchWhatThePeersAssert)
{
    auto dir = peersDir();
    if (!dir) GTEST_SKIP() << "peer corpus not present";
    // File and key file are relative to the corpus folder, unlike in `Case`. A null key file means
    // password only, and a null title lets any entry match.
    struct Row {
        const char* file;
        const char* password;
        const char* keyFile;
        const char* title;
        const char* field;
        const char* value;
    };
    // Non-ASCII passwords, titles and values are written as UTF-8 bytes, so they do not depend on
    // the encoding of the source.
    const Row rows[] = {
        {"gokeepasslib/kdbx3/example.kdbx", "abcdefg12345678", nullptr, "Sample Entry", "Password", "Password"},
        {"gokeepasslib/kdbx4/example.kdbx", "abcdefg12345678", nullptr, "Sample Entry2", "Password", "AnotherPassword"},
        {"keepass-rs/test_db_with_password.kdbx", "demopass", nullptr, "test entry", "Password",
         "nWuu5AtqsxqNhnYgLwoB"},
        {"keepass-rs/test_db_with_password.kdbx", "demopass", nullptr, "Sample Entry", "custom attribute",
         "data for custom attribute"},
        {"keepass-rs/test_db_kdbx4_with_password_aes.kdbx", "demopass", nullptr, "ASDF", "Password", "klmno"},
        {"keepass-rs/test_db_kdbx4_with_password_aes.kdbx", "demopass", nullptr, "ASDF", "URL", "https://example.com"},
        {"keepass-rs/test_db_kdbx3_with_chacha20_protected_fields.kdbx", "password", nullptr, nullptr, "Password",
         "admin"},
        {"keepassxc/NonAscii.kdbx", "\xce\x94\xc3\xb6\xd8\xb6", nullptr, "\xe7\xa7\x98\xe5\xaf\x86", "Password",
         "\xf0\x9f\x9a\x97\xf0\x9f\x90\x8e\xf0\x9f\x94\x8b\xf0\x9f\x93\x8e"},
        {"keepassxc/ProtectedStrings.kdbx", "masterpw", nullptr, "Sample Entry", "UserName", "Protected User Name"},
        {"keepassxc/ProtectedStrings.kdbx", "masterpw", nullptr, "Sample Entry", "Password", "ProtectedPassword"},
        {"keepassxc/ProtectedStrings.kdbx", "masterpw", nullptr, "Sample Entry", "TestProtected", "ABC"},
        {"keepassxc/ProtectedStrings.kdbx", "masterpw", nullptr, "Sample Entry", "TestUnprotected", "DEF"},
        {"keepassxc/Format400.kdbx", "t", nullptr, "Format400", "Format400", "Format400"},
        {"keepassxc/NewDatabaseMulti.kdbx", "a", nullptr, "Multi Entry 2", "Password", "Password2"},
        {"pykeepass/test3.kdbx", "password", "pykeepass/test3.key", "foobar_entry", "multiline", "hello\nworld"},
        {"pykeepass/test4.kdbx", "password", "pykeepass/test4.key", "foobar_entry", "Password", "foobar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + row.field);
        std::optional<std::filesystem::path> key;
        if (row.keyFile) key = *dir / row.keyFile;
        const auto db = KDBXDatabase::open(*dir / row.file, KDBXCredentials(SecureString(row.password), key));
        bool found = false;
        // Titles can repeat, so every entry with the title is looked at and one matching value is
        // enough.
        for (const auto& e : db.entries()) {
            if (row.title && e.title != row.title) continue;
            std::string value;
            // The standard fields are members of the entry, and any other name is looked up among
            // the custom fields. An entry without the field is passed over, so its absence cannot
            // count as an empty value.
            const std::string field = row.field;
            if (field == "Password")
                value = std::string(e.password.view());
            else if (field == "UserName")
                value = e.username;
            else if (field == "URL")
                value = e.url;
            else if (auto it = e.customFields.find(field); it != e.customFields.end())
                value = std::string(it->second.view());
            else
                continue;
            if (value == row.value) found = true;
        }
        EXPECT_TRUE(found);
    }
}

// KDBX 4 challenge-response files open when the response's hash is given as
// the last key component, the way a 32-byte key file enters the composite key.
TEST(PeerCorpus, ChallengeResponseFilesOpenWithTheirResponseAsKeyComponent)
{
    const auto cases = corpus();
    if (cases.empty()) GTEST_SKIP() << "peer corpus not present";
    // Counted so that a corpus without a suitable file fails at the end instead of passing with
    // nothing checked.
    int opened = 0;
    for (const auto& c : cases) {
        const auto& m = c.manifest;
        // The prefix matches any 4.x format; challenge-response files of older formats are left
        // out.
        if (!m.contains("challenge_response") || m.value("format", "").rfind("KDBX 4", 0) != 0) continue;
        SCOPED_TRACE(c.name());
        const auto response = Encoding::fromHex(m["challenge_response"]["response_hex"].get<std::string>());
        ASSERT_TRUE(response);
        // SHA-256 gives the 32 bytes that the key component needs, whatever the length of the
        // response.
        const Bytes keyComponent = Digest::sha256(*response);
        auto credentials = KDBXCredentials::fromKey(SecureString(m["password"].get<std::string>()), keyComponent);
        EXPECT_NO_THROW(KDBXDatabase::open(c.folder / m["file"].get<std::string>(), credentials));
        ++opened;
    }
    EXPECT_GT(opened, 0);
}
