#pragma once

#include <string>
#include <vector>

namespace keyloftcli {

// Runs one keyloft-cli command; returns the process exit code
// (0 success, 1 failure, 2 usage error).
int runCommand(const std::vector<std::string>& args);

} // namespace keyloftcli
