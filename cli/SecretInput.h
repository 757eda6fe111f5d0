#pragma once

#include <string>

#include "KDBX/core/Bytes.h"

namespace keyloftcli {

// Reads secrets from standard input, one line each: without echo on a
// terminal, otherwise the next line with its newline (and one carriage return
// before it) removed. An empty line is an empty secret; the end of the input
// is an error, never an empty secret.
class SecretInput {
public:
    // `what` names the secret in the error, as in "the master password".
    kdbx::SecureString readLine(const std::string& prompt, const std::string& what);
};

} // namespace keyloftcli
