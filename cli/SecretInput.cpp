#include "SecretInput.h"

#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace keyloftcli {

kdbx::SecureString SecretInput::readLine(const std::string& prompt)
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    kdbx::SecureString line;
    line.reserve(256);
    // Byte by byte, so that the next secret stays in the input for the next call.
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    c = 0;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

} // namespace keyloftcli
