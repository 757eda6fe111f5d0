#include "SecretInput.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <termios.h>
#include <unistd.h>

namespace keyloftcli {

namespace {

// Puts the terminal back however the read ends.
class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios silent = saved_;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    }
    ~EchoOff()
    {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

} // namespace

kdbx::SecureString SecretInput::readLine(const std::string& prompt, const std::string& what)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
    }
    kdbx::SecureString line;
    line.reserve(256);
    bool ended = true;
    {
        std::optional<EchoOff> echo;
        if (terminal) echo.emplace();
        // Byte by byte, so that the next secret stays in the input for the next call.
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read standard input");
            if (n == 0) break;
            if (c == '\n') {
                ended = false;
                break;
            }
            line.push_back(c);
            ended = false;
        }
        c = 0;
    }
    // A last line without its newline still counts; no line at all does not.
    if (ended) throw std::runtime_error("Standard input ended before " + what + " was read.");
    // Files written on Windows end their lines with a carriage return.
    if (!line.empty() && line.back() == '\r') {
        line.back() = 0;
        line.pop_back();
    }
    return line;
}

} // namespace keyloftcli
