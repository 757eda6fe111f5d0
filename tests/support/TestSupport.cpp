/*
 * Helpers for tests: byte building and hex, error capture, file access, a self-deleting temporary
 * directory and a child process runner. run feeds the child's stdin and collects stdout and stderr
 * in one poll loop, so neither side stalls on a full pipe, then reaps the child for its exit code.
 * haveProgram is built on run.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <csignal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KDBX/core/Encoding.h"

namespace testsupport {

kdbx::Bytes hex(std::string_view text)
{
    std::string clean;
    for (char c : text) {
        // Spaces and newlines may group the digits; other characters reach fromHex as they are.
        if (c != ' ' && c != '\n') clean.push_back(c);
    }
    auto out = kdbx::Encoding::fromHex(clean);
    if (!out) throw std::invalid_argument("bad hex in test");
    return *out;
}

std::string toHex(const kdbx::Bytes& bytes)
{
    return kdbx::Encoding::hex(bytes);
}

// Least significant byte first: le(0x1234, 4) gives 34 12 00 00. Keep width within 0 to 8, since
// shifting a 64-bit value by 64 or more is undefined.
kdbx::Bytes le(std::uint64_t value, int width)
{
    kdbx::Bytes out(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

kdbx::Bytes cat(std::initializer_list<kdbx::Bytes> parts)
{
    kdbx::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

kdbx::KDBXError errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const kdbx::KDBXError& e) {
        return e;
    }
    // Marks the test failed without stopping it, so a placeholder error must still be returned.
    // Exceptions of other types pass through to the caller.
    ADD_FAILURE() << "no KDBXError was raised";
    return kdbx::KDBXError::cryptoFailure("(nothing raised)");
}

kdbx::Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return kdbx::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const kdbx::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::filesystem::path> peersDir()
{
    std::filesystem::path dir = KEYLOFT_PEERS_DIR;
    if (std::filesystem::is_directory(dir)) return dir;
    return std::nullopt;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "keyloft-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real path only after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away the owner's rights on the directory, which would block deletion.
    // The error_code overloads keep filesystem errors from being thrown out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv)
{
    // Without this, writing to a child that has stopped reading would kill the test process; now
    // write returns -1. The setting stays in force after run returns.
    std::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its copy of inPipe[1] too, or it would never see end of input on
        // stdin.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        for (const auto& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    // While the parent held the write ends of the output pipes, its reads would never reach end of
    // file and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::size_t written = 0;
    // A blocking write of large input could hang while the child itself waits for its output to be
    // drained.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    ProcessResult result;
    bool inOpen = true, outOpen = true, errOpen = true;
    if (input.empty()) {
        close(inPipe[1]);
        inOpen = false;
    }
    // Runs until both outputs reach end of file, whether or not all input was taken.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        // Open pipes are packed to the front of fds, and -1 marks one left out. With stdout
        // closed, stderr gets index 0 and stdin 1.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inOpen) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        poll(fds, static_cast<nfds_t>(n), -1);
        char buf[65536];
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(outPipe[0], buf, sizeof buf);
            if (r <= 0)
                outOpen = false;
            else
                result.out.append(buf, static_cast<std::size_t>(r));
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(errPipe[0], buf, sizeof buf);
            if (r <= 0)
                errOpen = false;
            else
                result.err.append(buf, static_cast<std::size_t>(r));
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A failed write, as when the child closed its stdin, ends the feeding quietly; the
            // rest of the input is dropped.
            if (w < 0 || written == input.size()) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
    }
    // Closed before waitpid, so a child still reading stdin gets end of file and can exit.
    if (inOpen) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal maps to 128 plus its number, as shells do: SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool haveProgram(const std::string& name)
{
    // Needs a shell because `command` is a builtin. The name is pasted in unquoted, so pass a
    // plain program name.
    return run({"sh", "-c", "command -v " + name}).exitCode == 0;
}

} // namespace testsupport
