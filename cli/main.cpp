#include <cstdio>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv)
{
    // Decrypted passwords must never end up in a core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);

    std::vector<std::string> args(argv + 1, argv + argc);
    return keyloftcli::runCommand(args);
}
