#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KDBX/core/Bytes.h"
#include "KDBX/core/KDBXError.h"

namespace testsupport {

// Bytes from a hex string; spaces are ignored.
kdbx::Bytes hex(std::string_view text);
std::string toHex(const kdbx::Bytes& bytes);

// `value` as `width` little-endian bytes.
kdbx::Bytes le(std::uint64_t value, int width);
// The parts joined in order.
kdbx::Bytes cat(std::initializer_list<kdbx::Bytes> parts);

// The KDBXError `call` raises; records a test failure when it raises none.
kdbx::KDBXError errorOf(const std::function<void()>& call);

kdbx::Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const kdbx::Bytes& bytes);

// The peer corpus, when the checkout sits beside it.
std::optional<std::filesystem::path> peersDir();

// A fresh directory removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program without a shell, feeding `input` on standard input.
ProcessResult run(const std::vector<std::string>& argv, const std::string& input = {},
                  const std::vector<std::string>& extraEnv = {});

bool haveProgram(const std::string& name);

} // namespace testsupport
