#pragma once

// Small databases built from hand-written XML, opened without any file or key derivation.

#include <cstddef>
#include <string>
#include <vector>

#include "KDBX/container/KDBXDecrypted.h"
#include "KDBX/container/KDBXHeader.h"
#include "KDBX/container/KDBXIdentifiers.h"
#include "KDBX/core/Bytes.h"
#include "KDBX/document/KDBXDatabase.h"
#include "KDBX/document/KDBXUUID.h"

namespace testsupport {

// The password "pw", no key file.
kdbx::KDBXCredentials credentials();

// A real 4.0 header (AES-KDF); building it runs no key derivation.
const kdbx::KDBXHeader& header4();
// `base` turned into a 3.1 header: 6000 AES-KDF rounds, fixed seeds, Salsa20 as the inner stream.
kdbx::KDBXHeader header31(const kdbx::KDBXHeader& base = header4());

// An id whose 16 bytes are all `n`, and its base64 form as the XML holds it.
kdbx::KDBXUUID idOf(int n);
std::string uuidText(int n);

// <String> elements; `attributes` go on <Value> as written, with their leading space.
std::string field(const std::string& key, const std::string& value, const std::string& attributes = "");
std::string protectedField(const std::string& key, const std::string& base64);

std::string entry(int n, const std::string& body);
std::string group(int n, const std::string& name, const std::string& body);
// A whole document whose root group (id 0xEE, "Root") holds `rootBody`.
std::string database(const std::string& rootBody);
// A whole document with groups named "g" nested `depth` deep below the root group; the innermost
// one holds an entry and `leaves` more groups.
std::string nestedGroups(std::size_t depth, std::size_t leaves);

// Opens `xml` as if it had just been decrypted under `header` with credentials().
kdbx::KDBXDatabase load(const std::string& xml, kdbx::KDBXInnerStreamCipher cipher = kdbx::KDBXInnerStreamCipher::none,
                        const kdbx::Bytes& key = {}, const kdbx::KDBXHeader& header = header4(),
                        std::vector<kdbx::KDBXBinary> binaries = {});

} // namespace testsupport
