#pragma once

#include <string>

#include "core/Bytes.h"

namespace keyloftcli {

// Reads secrets from standard input, one line each: without echo on a
// terminal, otherwise the next line with its newline removed. An empty line
// is an empty secret.
class SecretInput {
public:
    kdbx::SecureString readLine(const std::string& prompt);
};

} // namespace keyloftcli
