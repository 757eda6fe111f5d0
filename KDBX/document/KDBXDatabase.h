#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/KDBXCredentials.h"
#include "container/KDBXDecrypted.h"
#include "container/KDBXHeader.h"
#include "container/KDBXIdentifiers.h"
#include "core/Bytes.h"
#include "core/FileFingerprint.h"
#include "document/KDBXEntry.h"
#include "document/KDBXGroup.h"
#include "document/XMLDocument.h"

namespace kdbx {

// An open database: the decrypted XML document with every protected value in
// plaintext, plus what is needed to write it back. Not safe for use from two
// threads at once.
class KDBXDatabase {
public:
    struct CreationOptions {
        KDBXCipher cipher = KDBXCipher::aes256;
        KDBXKDF kdf = KDBXKDF::argon2id;
        std::uint64_t memoryBytes = 67108864;
        std::uint64_t iterations = 8;
        std::uint32_t parallelism = 2;
        bool compressed = true;
        std::vector<std::string> initialGroups;
    };

    static KDBXDatabase open(const std::filesystem::path& location, KDBXCredentials credentials);
    static KDBXDatabase openBytes(std::span<const std::uint8_t> fileBytes, KDBXCredentials credentials);
    static KDBXDatabase fromDecrypted(KDBXDecrypted decrypted, KDBXCredentials credentials);
    static KDBXDatabase create(const std::string& name, KDBXCredentials credentials, const CreationOptions& options);

    KDBXDatabase(KDBXDatabase&&) noexcept = default;
    KDBXDatabase& operator=(KDBXDatabase&&) noexcept = default;

    const KDBXHeader& header() const noexcept { return header_; }
    const XMLDocument& document() const noexcept { return document_; }
    const std::vector<KDBXBinary>& binaries() const noexcept { return binaries_; }
    const KDBXCredentials& credentials() const noexcept { return credentials_; }
    void setCredentials(KDBXCredentials credentials) { credentials_ = std::move(credentials); }

    std::string formatVersion() const;
    std::string cipherName() const;
    std::string kdfName() const;

    std::vector<KDBXEntry> entries() const;
    std::vector<KDBXGroup> groups() const;

    // Keys of the entry's fields whose values are kept protected.
    std::vector<std::string> protectedKeys(const KDBXUUID& id) const;

    KDBXEntry addEntry(const KDBXEntry& entry);
    void updateEntry(const KDBXEntry& entry);
    void deleteEntry(const KDBXUUID& id);

    KDBXGroup addGroup(const std::string& name, const std::vector<std::string>& parentPath);
    void renameGroup(const std::vector<std::string>& path, const std::string& newName);
    void deleteGroup(const std::vector<std::string>& path);

    // A complete file in the database's own format version; never changes the object.
    Bytes serialize() const;
    // Writes the file atomically (see AtomicFile). Saving to the file this
    // object was opened from or last saved to first checks, right before the
    // file is replaced, that it still holds the bytes read or written then;
    // otherwise it throws KDBXError::fileChangedOnDisk and changes neither the
    // file nor the object. Writers in several processes also take a FileLock
    // from before the open until after the save, so that they serialise.
    void save(const std::filesystem::path& location);
    // Whether the file this object was opened from or last saved to no longer
    // holds what was read or written then (changed, replaced or removed by
    // another program): a save there would be refused. False for a database
    // never read from or written to a file. Reads and hashes the whole file.
    bool fileChangedOnDisk() const;

    // The list notation used for paths in messages: ["A", "B"].
    static std::string pathText(const std::vector<std::string>& path);

private:
    KDBXDatabase(KDBXCredentials credentials) : credentials_(std::move(credentials)) {}

    void unprotect();
    XMLElement rootGroup() const;
    XMLElement findEntry(const KDBXUUID& id) const;
    XMLElement findGroup(const std::vector<std::string>& path) const;
    std::string timestamp(KDBXTime::TimePoint time) const;
    void writeFields(XMLElement element, const KDBXEntry& entry, bool touchModified) const;

    KDBXHeader header_;
    XMLDocument document_;
    KDBXInnerStreamCipher innerStreamCipher_ = KDBXInnerStreamCipher::none;
    Bytes innerStreamKey_;
    std::vector<KDBXBinary> binaries_;
    Bytes transformedKey_;
    KDBXCredentials credentials_;
    std::optional<FileFingerprint> file_;
};

} // namespace kdbx
