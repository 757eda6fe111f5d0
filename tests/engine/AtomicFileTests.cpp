// A failed save never touches the file on disk and leaves no temporary file.
#include <gtest/gtest.h>

#include <csignal>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "core/AtomicFile.h"

using namespace kdbx;

namespace {

std::vector<std::string> namesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFile, ReplacesTheTargetAndKeepsItsPermissionBits)
{
    testsupport::TempDir dir;
    const auto path = dir / "db.kdbx";
    testsupport::writeFile(path, toBytes("old"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    AtomicFile::write(path, toBytes("new content"));
    EXPECT_EQ(testsupport::readFile(path), toBytes("new content"));
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"db.kdbx"});

    // A new file gets owner-only permissions: it holds a password database.
    const auto fresh = dir / "fresh.kdbx";
    AtomicFile::write(fresh, toBytes("x"));
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AtomicFile, AWriteThatFailsHalfwayLeavesTheOriginalAndNoTemporaryFile)
{
    testsupport::TempDir dir;
    const auto path = dir / "db.kdbx";
    const Bytes original(100000, 0x11);
    testsupport::writeFile(path, original);

    // The child may write at most 64 KiB per file, so the 1 MiB save fails midway.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            AtomicFile::write(path, Bytes(1 << 20, 0x22));
        } catch (const std::system_error& e) {
            _exit(e.code().value() == EFBIG ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must be reported with the OS error";
    EXPECT_EQ(testsupport::readFile(path), original);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"db.kdbx"});
}

TEST(AtomicFile, TargetsThatCannotBeReplacedReportTheOSErrorAndLeaveNoTrace)
{
    testsupport::TempDir dir;
    // A directory (holding a file) standing where the database should go.
    std::filesystem::create_directory(dir / "db.kdbx");
    testsupport::writeFile(dir / "db.kdbx" / "inside", toBytes("keep"));
    EXPECT_THROW(AtomicFile::write(dir / "db.kdbx", toBytes("new")), std::system_error);
    EXPECT_EQ(testsupport::readFile(dir / "db.kdbx" / "inside"), toBytes("keep"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"db.kdbx"});

    // A folder that is gone.
    EXPECT_THROW(AtomicFile::write(dir / "missing" / "db.kdbx", toBytes("new")), std::system_error);
}

TEST(AtomicFile, LeftoversOfAKilledWriterAreClearedByTheNextSave)
{
    testsupport::TempDir dir;
    const auto path = dir / "db.kdbx";
    testsupport::writeFile(path, toBytes("old"));
    testsupport::writeFile(dir / ".db.kdbx.Ab12Cd", toBytes("half a file"));
    testsupport::writeFile(dir / ".other.kdbx.Ab12Cd", toBytes("not ours"));
    AtomicFile::write(path, toBytes("new"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".other.kdbx.Ab12Cd", "db.kdbx"}));
}
