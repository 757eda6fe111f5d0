// One-time codes of a database KeePassXC wrote: keyloft-cli, keepassxc-cli and oathtool agree.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ProcessResult;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "otp interop";

// Runs a program whose success the test depends on. A non-zero exit becomes an exception that
// carries the whole command line and the program's error text, so a broken setup step is reported
// as itself and not later as a mismatch of codes.
ProcessResult must(const std::vector<std::string>& argv, const std::string& input = {})
{
    auto r = testsupport::run(argv, input);
    if (r.exitCode != 0) {
        std::string command;
        for (const auto& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "exited " + std::to_string(r.exitCode) + ": " + r.err);
    }
    return r;
}

struct Secret {
    const char* title;
    const char* uri;
    std::vector<std::string> oathtoolOptions;
};

// The parameters of a row are stated twice, in the URI and as oathtool options, and both must
// change together. "Default" leaves out digits, period and algorithm, so it also checks that the
// three programs share the defaults of 6 digits, 30 s and SHA-1.
const Secret kSecrets[] = {
    {"Default", "otpauth://totp/Default:me?secret=JBFHX9CSUMMI2IFV&issuer=Default", {"--totp"}},
    {"Long",
     "otpauth://totp/Long?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=60&digits=8&algorithm=SHA256",
     {"--totp=sha256", "--digits=8", "--time-step-size=60s"}},
    {"Wide",
     "otpauth://totp/Wide?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=7&algorithm=SHA512",
     {"--totp=sha512", "--digits=7"}},
};

// Cuts the secret out of the URI, which must contain "secret=". The 7 is the length of that key.
// For "Default" the result is JBSWY3DPEHPK3PXP; with no '&' after the secret, the length is
// oversized and substr stops at the end of the text.
std::string base32Of(const std::string& uri)
{
    auto start = uri.find("secret=") + 7;
    return uri.substr(start, uri.find('&', start) - start);
}

} // namespace

TEST(OneTimePasswordInterop, KeepassxcWrittenCodesMatchKeepassxcAndOathtool)
{
    for (const char* program : {"keepassxc-cli", "oathtool"}) {
        if (!testsupport::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (testsupport::run({"/usr/bin/python3", "-c", "import pykeepass"}).exitCode != 0)
        GTEST_SKIP() << "pykeepass is not installed";

    testsupport::TempDir dir;
    const fs::path db = dir / "otp.kdbx";
    const std::string pw = kPassword + "\n";
    // Creating asks for the new password twice, hence two password lines on standard input.
    must({"keepassxc-cli", "db-create", "-q", "-t", "100", "-p", db.string()}, pw + pw);
    for (const auto& s : kSecrets)
        must({"keepassxc-cli", "add", "-q", db.string(), s.title}, pw);
    // keepassxc-cli cannot set up a secret: pykeepass writes the `otp` field as KeePassXC does,
    // then KeePassXC rewrites the whole file.
    std::string script = "import sys, pykeepass\nkp = pykeepass.PyKeePass(sys.argv[1], password=sys.argv[2])\n";
    // Titles and URIs are pasted into single-quoted Python literals, so a row must not contain a
    // quote or a backslash.
    for (const auto& s : kSecrets) {
        script += std::string("kp.find_entries(title='") + s.title + "', first=True).otp = '" + s.uri + "'\n";
    }
    script += "kp.save()\n";
    must({"/usr/bin/python3", "-c", script, db.string(), kPassword});
    for (const auto& s : kSecrets)
        must({"keepassxc-cli", "edit", "-q", "-u", "someone", db.string(), s.title}, pw);

    for (const auto& s : kSecrets) {
        SCOPED_TRACE(s.title);
        bool compared = false;
        // The three run one after another: retry when a 30 s window ended in between.
        for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
            const auto before = std::time(nullptr);
            const auto ours = must({KEYLOFT_CLI, "show", db.string(), s.title, "--totp"}, pw).out;
            const auto theirs = must({"keepassxc-cli", "show", "-q", "--totp", db.string(), s.title}, pw).out;
            std::vector<std::string> oath = {"oathtool"};
            oath.insert(oath.end(), s.oathtoolOptions.begin(), s.oathtoolOptions.end());
            oath.insert(oath.end(), {"-b", base32Of(s.uri)});
            const auto reference = must(oath).out;
            // Codes count only when all three were made in one window: a start at 59 and an end at
            // 61 give 1 and 2, so the attempt is dropped. The 60 s entry is covered too, since its
            // boundaries are also multiples of 30.
            if (before / 30 != std::time(nullptr) / 30) continue;
            EXPECT_EQ(ours, theirs);
            EXPECT_EQ(ours, reference);
            EXPECT_FALSE(ours.empty());
            compared = true;
        }
        EXPECT_TRUE(compared) << "every attempt crossed a window boundary";
    }
}
