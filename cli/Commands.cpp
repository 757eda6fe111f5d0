#include "Commands.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

#include "CommandLine.h"
#include "EntryLookup.h"
#include "JSONExport.h"
#include "SecretInput.h"
#include "container/KDBXHeader.h"
#include "core/FileLock.h"
#include "core/FileReader.h"
#include "core/KDBXError.h"
#include "core/PasswordGenerator.h"
#include "document/KDBXDatabase.h"

namespace keyloftcli {

namespace {

using kdbx::KDBXDatabase;
using Arity = CommandLine::Arity;

constexpr std::size_t kDefaultPasswordLength = 20;

const char* const kUsage =
    "usage: keyloft-cli COMMAND [options] FILE [arguments]\n"
    "\n"
    "Commands:\n"
    "  info FILE                        format, cipher, key derivation, compression\n"
    "  ls FILE [GROUP] [-R]             groups and entry titles\n"
    "  show FILE ENTRY [--show-protected]\n"
    "  export FILE --json | --xml\n"
    "  create FILE [--name N] [--cipher aes256|chacha20] [--kdf argon2id|argon2d|aeskdf]\n"
    "              [--memory BYTES] [--iterations N] [--parallelism N] [--no-compress]\n"
    "  add FILE --title T [--username U] [--url U] [--notes N] [--group PATH]\n"
    "           [--field KEY=VALUE]... [--entry-password-stdin | --generate [LEN]]\n"
    "  edit FILE ENTRY [--title T] [--username U] [--url U] [--notes N] [--field KEY=VALUE]...\n"
    "           [--remove-field KEY]... [--move-to PATH] [--entry-password-stdin | --generate [LEN]]\n"
    "  rm FILE ENTRY | mkdir FILE PATH | rename-group FILE PATH NEW-NAME | rmdir FILE PATH\n"
    "  passwd FILE [--new-key-file PATH | --remove-key-file]\n"
    "  generate [LEN]\n"
    "\n"
    "Credentials: the master password is the first line of standard input;\n"
    "--key-file PATH adds a key file, --no-password uses the key file alone.\n";

const std::vector<CommandLine::OptionSpec> kCredentialOptions = {{"--key-file", Arity::value},
                                                                 {"--no-password", Arity::flag}};

std::vector<CommandLine::OptionSpec> withCredentials(std::vector<CommandLine::OptionSpec> specs)
{
    specs.insert(specs.end(), kCredentialOptions.begin(), kCredentialOptions.end());
    return specs;
}

kdbx::KDBXCredentials readCredentials(const CommandLine& line, SecretInput& input)
{
    std::optional<kdbx::SecureString> password;
    if (!line.has("--no-password")) {
        password = input.readLine("Password: ");
    } else if (!line.has("--key-file")) {
        throw UsageError("--no-password needs --key-file");
    }
    std::optional<std::filesystem::path> keyFile;
    if (auto path = line.value("--key-file")) keyFile = *path;
    return kdbx::KDBXCredentials(std::move(password), keyFile);
}

KDBXDatabase openDatabase(const CommandLine& line, SecretInput& input)
{
    return KDBXDatabase::open(line.positionals().at(0), readCredentials(line, input));
}

// Writers hold the file's lock from before reading it until after saving it,
// so concurrent keyloft-cli writers run one after another and lose nothing.
struct LockedDatabase {
    kdbx::FileLock lock;
    KDBXDatabase db;
};

LockedDatabase openForWriting(const CommandLine& line, SecretInput& input)
{
    auto credentials = readCredentials(line, input);
    kdbx::FileLock lock(line.positionals().at(0));
    return {std::move(lock), KDBXDatabase::open(line.positionals().at(0), std::move(credentials))};
}

kdbx::SecureString newEntryPassword(const CommandLine& line, SecretInput& input, bool& given)
{
    given = true;
    if (line.has("--entry-password-stdin") && line.has("--generate")) {
        throw UsageError("--entry-password-stdin and --generate exclude each other");
    }
    if (line.has("--entry-password-stdin")) return input.readLine("Entry password: ");
    if (line.has("--generate")) {
        const auto length = line.number("--generate", kDefaultPasswordLength);
        return kdbx::SecureString(keyloft::PasswordGenerator::generatePassword(length));
    }
    given = false;
    return {};
}

void applyFieldOptions(const CommandLine& line, kdbx::KDBXEntry& entry)
{
    for (const auto& field : line.values("--field")) {
        auto eq = field.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--field expects KEY=VALUE");
        const std::string key = field.substr(0, eq);
        if (key == "Title" || key == "UserName" || key == "Password" || key == "URL" || key == "Notes") {
            throw UsageError("--field cannot set the built-in field " + key);
        }
        entry.customFields[key] = kdbx::SecureString(field.substr(eq + 1));
    }
    if (auto v = line.value("--title")) entry.title = *v;
    if (auto v = line.value("--username")) entry.username = *v;
    if (auto v = line.value("--url")) entry.url = *v;
    if (auto v = line.value("--notes")) entry.notes = *v;
}

const std::vector<CommandLine::OptionSpec> kEntryOptions = {
    {"--title", Arity::value},         {"--username", Arity::value},
    {"--url", Arity::value},           {"--notes", Arity::value},
    {"--field", Arity::value},         {"--entry-password-stdin", Arity::flag},
    {"--generate", Arity::optionalNumber},
};

std::vector<CommandLine::OptionSpec> entryOptions(std::vector<CommandLine::OptionSpec> extra)
{
    extra.insert(extra.end(), kEntryOptions.begin(), kEntryOptions.end());
    return withCredentials(extra);
}

int info(const std::vector<std::string>& words, SecretInput&)
{
    CommandLine line(words, {});
    line.expectPositionals(1, 1);
    const kdbx::Bytes file = kdbx::FileReader::readAll(line.positionals()[0]);
    const auto header = kdbx::KDBXHeader::parse(file);

    std::cout << "Format: KDBX " << header.majorVersion << "." << header.minorVersion << "\n";
    std::cout << "Cipher: " << kdbx::KDBXIdentifiers::name(header.cipher) << "\n";
    std::string kdfName = "unknown";
    std::optional<kdbx::KDBXKDF> kdf;
    try {
        kdf = header.kdf();
        kdfName = kdbx::KDBXIdentifiers::name(*kdf);
    } catch (const kdbx::KDBXError&) {
    }
    std::cout << "KDF: " << kdfName << "\n";
    auto printNumber = [&](const char* label, const char* key) {
        try {
            std::cout << label << ": " << header.kdfParameters->unsignedValue(key) << "\n";
        } catch (const kdbx::KDBXError&) {
        }
    };
    if (header.majorVersion < 4) {
        std::cout << "Rounds: " << header.transformRounds.value_or(0) << "\n";
    } else if (header.kdfParameters && kdf == kdbx::KDBXKDF::aesKDF) {
        printNumber("Rounds", "R");
    } else if (header.kdfParameters && kdf) {
        printNumber("Memory", "M");
        printNumber("Iterations", "I");
        printNumber("Parallelism", "P");
        printNumber("Version", "V");
    }
    std::cout << "Compression: " << (header.compressed ? "gzip" : "none") << "\n";
    return 0;
}

int list(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({{"-R", Arity::flag}, {"--recursive", Arity::flag}}));
    line.expectPositionals(1, 2);
    const auto db = openDatabase(line, input);
    const bool recursive = line.has("-R") || line.has("--recursive");
    const auto start = line.positionals().size() > 1 ? EntryLookup::parseGroupPath(line.positionals()[1])
                                                     : std::vector<std::string>{};
    const auto groups = db.groups();
    const auto entries = db.entries();
    if (!start.empty() && std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.path == start; })) {
        throw kdbx::KDBXError::missingRequiredElement("Group at path " + KDBXDatabase::pathText(start));
    }
    std::function<void(const std::vector<std::string>&, const std::string&)> print =
        [&](const std::vector<std::string>& path, const std::string& indent) {
            for (const auto& g : groups) {
                if (g.path.size() != path.size() + 1 || !std::equal(path.begin(), path.end(), g.path.begin())) {
                    continue;
                }
                std::cout << indent << g.name << "/\n";
                if (recursive) print(g.path, indent + "  ");
            }
            for (const auto& e : entries) {
                if (e.groupPath == path) std::cout << indent << e.title << "\n";
            }
        };
    print(start, "");
    return 0;
}

int show(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({{"--show-protected", Arity::flag}}));
    line.expectPositionals(2, 2);
    const auto db = openDatabase(line, input);
    const auto entry = EntryLookup::find(db, line.positionals()[1]);
    const bool reveal = line.has("--show-protected");
    const auto hidden = db.protectedKeys(entry.id);
    auto shown = [&](const std::string& key, std::string_view value) -> std::string {
        if (reveal || std::find(hidden.begin(), hidden.end(), key) == hidden.end()) return std::string(value);
        return "PROTECTED";
    };
    std::cout << "Title: " << entry.title << "\n";
    std::cout << "UserName: " << entry.username << "\n";
    std::cout << "Password: " << (reveal ? std::string(entry.password.view()) : "PROTECTED") << "\n";
    std::cout << "URL: " << entry.url << "\n";
    std::cout << "Notes: " << entry.notes << "\n";
    std::cout << "Uuid: " << entry.id.canonical() << "\n";
    std::cout << "Group: " << EntryLookup::formatGroupPath(entry.groupPath) << "\n";
    std::cout << "Created: " << kdbx::KDBXTime::iso8601(entry.created) << "\n";
    std::cout << "Modified: " << kdbx::KDBXTime::iso8601(entry.modified) << "\n";
    for (const auto& [key, value] : entry.customFields) std::cout << key << ": " << shown(key, value.view()) << "\n";
    for (const auto& name : entry.attachmentNames) std::cout << "Attachment: " << name << "\n";
    return 0;
}

int exportDatabase(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({{"--json", Arity::flag}, {"--xml", Arity::flag}}));
    line.expectPositionals(1, 1);
    if (line.has("--json") == line.has("--xml")) throw UsageError("export needs exactly one of --json and --xml");
    const auto db = openDatabase(line, input);
    if (line.has("--json")) {
        JSONExport::write(db, std::cout);
    } else {
        const auto xml = db.document().serialize();
        std::cout.write(reinterpret_cast<const char*>(xml.data()), static_cast<std::streamsize>(xml.size()));
    }
    return 0;
}

int create(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({{"--name", Arity::value},
                                             {"--cipher", Arity::value},
                                             {"--kdf", Arity::value},
                                             {"--memory", Arity::value},
                                             {"--iterations", Arity::value},
                                             {"--parallelism", Arity::value},
                                             {"--no-compress", Arity::flag}}));
    line.expectPositionals(1, 1);
    KDBXDatabase::CreationOptions options;
    if (auto cipher = line.value("--cipher")) {
        if (*cipher == "aes256") options.cipher = kdbx::KDBXCipher::aes256;
        else if (*cipher == "chacha20") options.cipher = kdbx::KDBXCipher::chacha20;
        else throw UsageError("--cipher is aes256 or chacha20");
    }
    if (auto kdf = line.value("--kdf")) {
        if (*kdf == "argon2id") options.kdf = kdbx::KDBXKDF::argon2id;
        else if (*kdf == "argon2d") options.kdf = kdbx::KDBXKDF::argon2d;
        else if (*kdf == "aeskdf") options.kdf = kdbx::KDBXKDF::aesKDF;
        else throw UsageError("--kdf is argon2id, argon2d or aeskdf");
    }
    options.memoryBytes = line.number("--memory", options.memoryBytes);
    options.iterations = line.number("--iterations", options.iterations);
    const auto parallelism = line.number("--parallelism", options.parallelism);
    if (parallelism == 0 || parallelism > 0xFFFFFF) throw UsageError("--parallelism is out of range");
    options.parallelism = static_cast<std::uint32_t>(parallelism);
    options.compressed = !line.has("--no-compress");
    const std::filesystem::path path = line.positionals()[0];
    if (std::filesystem::exists(path)) throw std::runtime_error("'" + path.string() + "' already exists.");
    auto db = KDBXDatabase::create(line.value("--name").value_or("MyPasswords"), readCredentials(line, input),
                                   options);
    db.save(path);
    return 0;
}

int add(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, entryOptions({{"--group", Arity::value}}));
    line.expectPositionals(1, 1);
    if (!line.has("--title")) throw UsageError("add needs --title");
    auto [lock, db] = openForWriting(line, input);
    kdbx::KDBXEntry entry;
    entry.id = kdbx::KDBXUUID::random();
    applyFieldOptions(line, entry);
    bool given = false;
    entry.password = newEntryPassword(line, input, given);
    if (auto group = line.value("--group")) entry.groupPath = EntryLookup::parseGroupPath(*group);
    db.addEntry(entry);
    db.save(line.positionals()[0]);
    std::cout << entry.id.canonical() << "\n";
    return 0;
}

int edit(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, entryOptions({{"--remove-field", Arity::value}, {"--move-to", Arity::value}}));
    line.expectPositionals(2, 2);
    auto [lock, db] = openForWriting(line, input);
    auto entry = EntryLookup::find(db, line.positionals()[1]);
    for (const auto& key : line.values("--remove-field")) {
        if (!entry.customFields.erase(key)) throw std::runtime_error("The entry has no field '" + key + "'.");
    }
    applyFieldOptions(line, entry);
    bool given = false;
    auto password = newEntryPassword(line, input, given);
    if (given) entry.password = std::move(password);
    if (auto target = line.value("--move-to")) entry.groupPath = EntryLookup::parseGroupPath(*target);
    db.updateEntry(entry);
    db.save(line.positionals()[0]);
    return 0;
}

int removeEntry(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({}));
    line.expectPositionals(2, 2);
    auto [lock, db] = openForWriting(line, input);
    db.deleteEntry(EntryLookup::find(db, line.positionals()[1]).id);
    db.save(line.positionals()[0]);
    return 0;
}

int makeGroup(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({}));
    line.expectPositionals(2, 2);
    auto path = EntryLookup::parseGroupPath(line.positionals()[1]);
    if (path.empty()) throw UsageError("mkdir needs a group path");
    auto [lock, db] = openForWriting(line, input);
    const std::string name = path.back();
    path.pop_back();
    db.addGroup(name, path);
    db.save(line.positionals()[0]);
    return 0;
}

int renameGroup(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({}));
    line.expectPositionals(3, 3);
    auto [lock, db] = openForWriting(line, input);
    db.renameGroup(EntryLookup::parseGroupPath(line.positionals()[1]), line.positionals()[2]);
    db.save(line.positionals()[0]);
    return 0;
}

int removeGroup(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({}));
    line.expectPositionals(2, 2);
    auto [lock, db] = openForWriting(line, input);
    db.deleteGroup(EntryLookup::parseGroupPath(line.positionals()[1]));
    db.save(line.positionals()[0]);
    return 0;
}

int changeCredentials(const std::vector<std::string>& words, SecretInput& input)
{
    CommandLine line(words, withCredentials({{"--new-key-file", Arity::value}, {"--remove-key-file", Arity::flag}}));
    line.expectPositionals(1, 1);
    if (line.has("--new-key-file") && line.has("--remove-key-file")) {
        throw UsageError("--new-key-file and --remove-key-file exclude each other");
    }
    auto [lock, db] = openForWriting(line, input);
    std::optional<kdbx::Bytes> keyFileData = db.credentials().keyFileData;
    if (line.has("--remove-key-file")) keyFileData.reset();
    if (auto path = line.value("--new-key-file")) {
        keyFileData = kdbx::KDBXCredentials(std::nullopt, std::optional<std::filesystem::path>(*path)).keyFileData;
    }
    std::optional<kdbx::SecureString> password = input.readLine("New password: ");
    if (password->empty() && keyFileData) password.reset();
    db.setCredentials(kdbx::KDBXCredentials::fromKey(std::move(password), std::move(keyFileData)));
    db.save(line.positionals()[0]);
    return 0;
}

int generate(const std::vector<std::string>& words, SecretInput&)
{
    CommandLine line(words, {});
    line.expectPositionals(0, 1);
    const auto length =
        line.positionals().empty() ? kDefaultPasswordLength : parseNumber(line.positionals()[0], "generate");
    std::cout << keyloft::PasswordGenerator::generatePassword(length) << "\n";
    return 0;
}

} // namespace

int runCommand(const std::vector<std::string>& args)
{
    using Handler = int (*)(const std::vector<std::string>&, SecretInput&);
    static const std::map<std::string, Handler> commands = {
        {"info", info},           {"ls", list},
        {"show", show},           {"export", exportDatabase},
        {"create", create},       {"add", add},
        {"edit", edit},           {"rm", removeEntry},
        {"mkdir", makeGroup},     {"rename-group", renameGroup},
        {"rmdir", removeGroup},   {"passwd", changeCredentials},
        {"generate", generate},
    };
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? std::cerr : std::cout) << kUsage;
        return args.empty() ? 2 : 0;
    }
    auto command = commands.find(args[0]);
    SecretInput input;
    try {
        if (command == commands.end()) throw UsageError("unknown command '" + args[0] + "'");
        return command->second(std::vector<std::string>(args.begin() + 1, args.end()), input);
    } catch (const UsageError& e) {
        std::cerr << "keyloft-cli: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const kdbx::KDBXError& e) {
        std::cerr << e.description() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

} // namespace keyloftcli
