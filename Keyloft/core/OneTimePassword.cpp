/*
 * Reads, writes and computes time-based one-time passwords kept in an entry's fields. The settings
 * come either from one otpauth URI or from a set of TimeOtp- fields, and both end in the same
 * object of key, algorithm, digit count and period. A code is made by dividing the Unix time by
 * the period and running the resulting counter through HMAC and truncation. Unusable settings give
 * no generator instead of falling back to a default, since a guessed setting would show a
 * plausible but wrong code.
 */
#include "Keyloft/core/OneTimePassword.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "KDBX/core/Encoding.h"

namespace keyloft {

namespace {

constexpr std::string_view secretUTF8Field = "TimeOtp-Secret";
constexpr std::string_view secretHexField = "TimeOtp-Secret-Hex";
constexpr std::string_view secretBase32Field = "TimeOtp-Secret-Base32";
constexpr std::string_view secretBase64Field = "TimeOtp-Secret-Base64";
constexpr std::string_view lengthField = "TimeOtp-Length";
constexpr std::string_view periodField = "TimeOtp-Period";
constexpr std::string_view algorithmField = "TimeOtp-Algorithm";

// KeePass 2 looks at its secret fields in this order.
constexpr std::array<std::string_view, 4> keePassSecretFields = {secretUTF8Field, secretHexField, secretBase32Field,
                                                                 secretBase64Field};

// A character's position is its five-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31.
constexpr std::string_view base32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower() is undefined for negative values, which a plain char may
        // hold for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-';
}

// Secrets are often written in groups ("JBSW Y3DP ..."): blanks and dashes go.
kdbx::SecureString withoutBlanks(std::string_view text)
{
    kdbx::SecureString out;
    out.reserve(text.size());
    for (char c : text) {
        if (!isBlank(c)) out.push_back(c);
    }
    return out;
}

// Plain ASCII decimal, no sign, no overflow.
std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    // Nineteen digits always fit in 64 bits, while twenty may not, so the length test alone rules
    // out overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<int> parseDigits(std::string_view text)
{
    auto value = parseDecimal(text);
    // The range is checked on the 64-bit value, before the cast to int could cut it down to
    // something that looks valid.
    if (!value || *value < OneTimePassword::minimumDigits || *value > OneTimePassword::maximumDigits)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<std::uint64_t> parsePeriod(std::string_view text)
{
    auto value = parseDecimal(text);
    // A period of zero would become a division by zero in counterAt().
    if (!value || *value == 0) return std::nullopt;
    return value;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a query value, where '+' stands for a blank. A '%' without two hex digits after it makes
// the whole value invalid; \"%4\" is refused, \"%41\" gives 'A'.
std::optional<kdbx::SecureString> percentDecode(std::string_view text)
{
    kdbx::SecureString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must lie inside the text: with '%' at index 0 that takes a size of
            // at least 3.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void percentEncode(kdbx::SecureString& out, std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // ':' and '@' stay readable, as in a label of the form issuer:account. Characters such as
        // '?', '#' and '%' must be escaped, or fromURI() would end the label at the wrong place.
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':' || c == '@') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0xF]);
        }
    }
}

std::optional<OneTimePassword::Algorithm> uriAlgorithm(std::string_view name)
{
    using Algorithm = OneTimePassword::Algorithm;
    if (equalsIgnoringCase(name, "SHA1")) return Algorithm::SHA1;
    if (equalsIgnoringCase(name, "SHA256")) return Algorithm::SHA256;
    if (equalsIgnoringCase(name, "SHA512")) return Algorithm::SHA512;
    // An unknown name is passed up as a failure, so that the caller refuses the URI instead of
    // computing with SHA-1.
    return std::nullopt;
}

std::string_view uriAlgorithmName(OneTimePassword::Algorithm algorithm)
{
    switch (algorithm) {
    case OneTimePassword::Algorithm::SHA256:
        return "SHA256";
    case OneTimePassword::Algorithm::SHA512:
        return "SHA512";
    case OneTimePassword::Algorithm::SHA1:
        break;
    }
    return "SHA1";
}

std::optional<OneTimePassword::Algorithm> keePassAlgorithm(std::string_view name)
{
    using Algorithm = OneTimePassword::Algorithm;
    name = kdbx::Encoding::trim(name);
    // A blank field means the default, as an absent one does.
    if (name.empty() || equalsIgnoringCase(name, "HMAC-SHA-1")) return Algorithm::SHA1;
    if (equalsIgnoringCase(name, "HMAC-SHA-256")) return Algorithm::SHA256;
    if (equalsIgnoringCase(name, "HMAC-SHA-512")) return Algorithm::SHA512;
    return std::nullopt;
}

std::string_view keePassAlgorithmName(OneTimePassword::Algorithm algorithm)
{
    switch (algorithm) {
    case OneTimePassword::Algorithm::SHA256:
        return "HMAC-SHA-256";
    case OneTimePassword::Algorithm::SHA512:
        return "HMAC-SHA-512";
    case OneTimePassword::Algorithm::SHA1:
        break;
    }
    return "HMAC-SHA-1";
}

// Returns a pointer into the map, or null if the field is absent. It is valid only until that
// field is erased.
const kdbx::SecureString* field(const OneTimePassword::Fields& fields, std::string_view name)
{
    auto it = fields.find(std::string(name));
    return it == fields.end() ? nullptr : &it->second;
}

// Builds a generator from the TimeOtp- fields, or nothing if one of them cannot be read. Absent or
// blank settings take the defaults.
std::optional<OneTimePassword> fromKeePassFields(const OneTimePassword::Fields& fields)
{
    std::optional<kdbx::Bytes> key;
    // The first secret field present decides, in the order of keePassSecretFields. If its value
    // cannot be decoded, the later ones are not tried.
    if (auto* text = field(fields, secretUTF8Field)) {
        key = kdbx::toBytes(text->view());
    } else if (auto* hex = field(fields, secretHexField)) {
        // The compacted temporary lives until the end of the full expression, so the view passed
        // to fromHex() stays valid during the call.
        key = kdbx::Encoding::fromHex(withoutBlanks(hex->view()).view());
    } else if (auto* base32 = field(fields, secretBase32Field)) {
        key = OneTimePassword::decodeBase32(base32->view());
    } else if (auto* base64 = field(fields, secretBase64Field)) {
        key = kdbx::Encoding::fromBase64Strict(withoutBlanks(base64->view()).view());
    }
    // The constructor throws on an empty key, so it has to be caught here to give a plain empty
    // result.
    if (!key || key->empty()) return std::nullopt;

    int digits = OneTimePassword::minimumDigits;
    if (auto* text = field(fields, lengthField); text && !kdbx::Encoding::trim(text->view()).empty()) {
        auto parsed = parseDigits(kdbx::Encoding::trim(text->view()));
        if (!parsed) return std::nullopt;
        digits = *parsed;
    }
    std::uint64_t period = OneTimePassword::defaultPeriod;
    if (auto* text = field(fields, periodField); text && !kdbx::Encoding::trim(text->view()).empty()) {
        auto parsed = parsePeriod(kdbx::Encoding::trim(text->view()));
        if (!parsed) return std::nullopt;
        period = *parsed;
    }
    auto algorithm = OneTimePassword::Algorithm::SHA1;
    if (auto* text = field(fields, algorithmField)) {
        auto parsed = keePassAlgorithm(text->view());
        if (!parsed) return std::nullopt;
        algorithm = *parsed;
    }
    return OneTimePassword(std::move(*key), algorithm, digits, period);
}

// OpenSSL owns the returned digest; callers must not free it.
const EVP_MD* digestFor(OneTimePassword::Algorithm algorithm)
{
    switch (algorithm) {
    case OneTimePassword::Algorithm::SHA256:
        return EVP_sha256();
    case OneTimePassword::Algorithm::SHA512:
        return EVP_sha512();
    case OneTimePassword::Algorithm::SHA1:
        break;
    }
    return EVP_sha1();
}

} // namespace

OneTimePassword::OneTimePassword(kdbx::Bytes key, Algorithm algorithm, int digits, std::uint64_t period)
    : key_(std::move(key)), algorithm_(algorithm), digits_(digits), period_(period)
{
    // Tests key_ and not the parameter, which has been moved from by now. The parsers check their
    // values beforehand, so the exception is for direct callers.
    if (key_.empty() || digits < minimumDigits || digits > maximumDigits || period == 0)
        throw std::invalid_argument("one-time password parameters out of range");
}

// Judges by presence alone, not by whether the values are usable. The URI wins when both forms are
// there.
OneTimePassword::Form OneTimePassword::formOf(const Fields& fields)
{
    if (fields.count(std::string(uriField))) return Form::URI;
    for (auto name : keePassSecretFields) {
        if (fields.count(std::string(name))) return Form::KeePass;
    }
    return Form::None;
}

bool OneTimePassword::isOwnField(std::string_view name)
{
    // The prefix also claims TimeOtp- names that are not read here. The number 8 is the prefix's
    // length and must change with it.
    return name == uriField || name.substr(0, 8) == "TimeOtp-";
}

OneTimePassword::Reading OneTimePassword::fromFields(const Fields& fields)
{
    Reading reading;
    reading.form = formOf(fields);
    if (reading.form == Form::URI) {
        // field() cannot return null here, because formOf() has just found the URI. A form other
        // than None with no generator tells the caller that settings exist but cannot be read.
        reading.generator = fromURI(field(fields, uriField)->view());
    } else if (reading.form == Form::KeePass) {
        reading.generator = fromKeePassFields(fields);
    }
    return reading;
}

// Accepts either letter case, blanks, dashes and trailing '='. A successful result holds at least
// one byte, since the shortest accepted text has two characters.
std::optional<kdbx::Bytes> OneTimePassword::decodeBase32(std::string_view text)
{
    kdbx::SecureString compact = withoutBlanks(text);
    while (!compact.empty() && compact.back() == '=')
        compact.pop_back();
    // Lengths 1, 3 and 6 (mod 8) leave bits that no whole byte can fill.
    std::size_t rest = compact.size() % 8;
    if (compact.empty() || rest == 1 || rest == 3 || rest == 6) return std::nullopt;

    kdbx::Bytes out;
    out.reserve(compact.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : compact) {
        auto position = base32Alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (position == std::string_view::npos) return std::nullopt;
        // Bits collect at the low end and leave as a byte once eight are there. \"JBSW\" is 9, 1,
        // 18, 22: the first two give 0x48, the next two 0x65, and four bits remain, which are
        // dropped unchecked.
        buffer = (buffer << 5) | static_cast<std::uint32_t>(position);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            // Keeps only the bits not yet written, so the buffer never holds more than 12.
            buffer &= (1u << bits) - 1;
        }
    }
    buffer = 0;
    return out;
}

kdbx::SecureString OneTimePassword::encodeBase32(const kdbx::Bytes& bytes)
{
    kdbx::SecureString out;
    // Rounds up to whole characters: one byte needs (8 + 4) / 5 = 2.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(base32Alphabet[(buffer >> bits) & 0x1F]);
        }
        buffer &= (1u << bits) - 1;
    }
    // Fills the last character with zero bits on the right. 0x48 gives J for its first five bits
    // and A for the remaining three, so \"JA\"; no '=' padding is written.
    if (bits > 0) out.push_back(base32Alphabet[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

std::optional<OneTimePassword> OneTimePassword::fromURI(std::string_view uri)
{
    uri = kdbx::Encoding::trim(uri);
    constexpr std::string_view scheme = "otpauth://";
    if (!startsWithIgnoringCase(uri, scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // The fragment goes first, so a '?' or '&' behind the '#' is not read as part of the query.
    if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);

    auto slash = uri.find('/');
    auto question = uri.find('?');
    // A missing separator is npos, the largest value, so min() picks the one that exists. This
    // also accepts \"totp?secret=...\" without a label, and a '/' inside the query does no harm.
    std::string_view type = uri.substr(0, std::min(slash, question));
    // Counter-based \"hotp\" URIs are refused here.
    if (!equalsIgnoringCase(type, "totp") || question == std::string_view::npos) return std::nullopt;

    std::optional<kdbx::Bytes> key;
    int digits = minimumDigits;
    std::uint64_t period = defaultPeriod;
    Algorithm algorithm = Algorithm::SHA1;
    std::string_view query = uri.substr(question + 1);
    // Parameters may come in any order; of repeated ones the last counts. Unknown ones such as the
    // issuer are ignored, though a broken escape in their value still makes the URI invalid.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto equals = pair.find('=');
        std::string_view name = pair.substr(0, equals);
        // A parameter without '=' has an empty value, so a bare \"digits\" or \"secret\" is
        // refused by its parser.
        auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!value) return std::nullopt;

        if (equalsIgnoringCase(name, "secret")) {
            key = decodeBase32(value->view());
            if (!key) return std::nullopt;
        } else if (equalsIgnoringCase(name, "digits")) {
            auto parsed = parseDigits(value->view());
            if (!parsed) return std::nullopt;
            digits = *parsed;
        } else if (equalsIgnoringCase(name, "period")) {
            auto parsed = parsePeriod(value->view());
            if (!parsed) return std::nullopt;
            period = *parsed;
        } else if (equalsIgnoringCase(name, "algorithm")) {
            auto parsed = uriAlgorithm(value->view());
            if (!parsed) return std::nullopt;
            algorithm = *parsed;
        } else if (equalsIgnoringCase(name, "encoder") && !value->empty()) {
            // Another code alphabet (Steam's): showing decimal digits would be a wrong code.
            return std::nullopt;
        }
    }
    if (!key || key->empty()) return std::nullopt;
    return OneTimePassword(std::move(*key), algorithm, digits, period);
}

// A bare secret says nothing of the other settings, so it gets SHA-1, the shortest length and the
// default period.
std::optional<OneTimePassword> OneTimePassword::fromBase32(std::string_view secret)
{
    auto key = decodeBase32(secret);
    if (!key) return std::nullopt;
    return OneTimePassword(std::move(*key), Algorithm::SHA1, minimumDigits, defaultPeriod);
}

std::optional<OneTimePassword> OneTimePassword::fromUserText(std::string_view text)
{
    text = kdbx::Encoding::trim(text);
    // Text with this prefix is judged only as a URI; if it is broken it is not tried as a bare
    // secret.
    if (startsWithIgnoringCase(text, "otpauth:")) return fromURI(text);
    return fromBase32(text);
}

// Replaces the one-time password settings in `fields` and returns false, changing nothing, if the
// text is unusable. `text` is read again after remove(), so it must not view a value held in
// `fields`.
bool OneTimePassword::store(Fields& fields, std::string_view text, std::string_view label)
{
    text = kdbx::Encoding::trim(text);
    auto generator = fromUserText(text);
    if (!generator) return false;

    // The old form has to be noted before remove() erases what it is judged by.
    Form form = formOf(fields);
    remove(fields);
    // An entry that used TimeOtp- fields keeps using them, even if a URI was pasted, though its
    // secret always ends up in the Base32 field.
    if (form == Form::KeePass) {
        fields[std::string(secretBase32Field)] = encodeBase32(generator->key());
        // Only settings that differ from the defaults are written, because fromKeePassFields()
        // fills in the same defaults for absent ones.
        if (generator->digits() != minimumDigits)
            fields[std::string(lengthField)] = kdbx::SecureString(std::to_string(generator->digits()));
        if (generator->period() != defaultPeriod)
            fields[std::string(periodField)] = kdbx::SecureString(std::to_string(generator->period()));
        if (generator->algorithm() != Algorithm::SHA1)
            fields[std::string(algorithmField)] = kdbx::SecureString(keePassAlgorithmName(generator->algorithm()));
    } else if (startsWithIgnoringCase(text, "otpauth:")) {
        // A pasted URI keeps its label and issuer.
        fields[std::string(uriField)] = kdbx::SecureString(text);
    } else {
        fields[std::string(uriField)] = generator->uri(label);
    }
    return true;
}

// Gives text that can be edited and passed back to store(). A stored URI is returned as it stands,
// even if it cannot be parsed, so that it can be corrected.
kdbx::SecureString OneTimePassword::editableText(const Fields& fields, std::string_view label)
{
    const Form form = formOf(fields);
    if (form == Form::None) return {};
    if (form == Form::URI) return *field(fields, uriField);
    if (auto generator = fromKeePassFields(fields)) return generator->uri(label);
    // The TimeOtp- settings could not be read, so the raw secret is shown, taken from the same
    // field the reader would have used.
    for (auto name : keePassSecretFields) {
        if (auto* value = field(fields, name)) return *value;
    }
    return {};
}

// Clears both forms at once. A leftover length or algorithm field would otherwise apply to the
// next secret stored.
void OneTimePassword::remove(Fields& fields)
{
    fields.erase(std::string(uriField));
    for (auto name : keePassSecretFields)
        fields.erase(std::string(name));
    fields.erase(std::string(lengthField));
    fields.erase(std::string(periodField));
    fields.erase(std::string(algorithmField));
}

// Computes the code for one counter value; throws if OpenSSL cannot produce the HMAC.
kdbx::SecureString OneTimePassword::hotp(std::uint64_t counter) const
{
    std::array<std::uint8_t, 8> message{};
    // The counter is hashed as eight bytes, highest first, so 1 becomes seven zero bytes and a 1.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLength = 0;
    if (!HMAC(digestFor(algorithm_), key_.data(), static_cast<int>(key_.size()), message.data(), message.size(),
              mac.data(), &macLength) ||
        macLength < 20)
        throw std::runtime_error("HMAC failed");

    // RFC 4226 dynamic truncation.
    unsigned offset = mac[macLength - 1] & 0x0F;
    // Clearing the top bit leaves a 31-bit number, the same whether read as signed or unsigned.
    std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                           (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // Unlike a plain fill of an array that is not read again, this call is not optimised away.
    OPENSSL_cleanse(mac.data(), mac.size());

    // A 32-bit modulus holds at most 10 to the 9th, so maximumDigits must not exceed 9.
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits_; ++i)
        modulus *= 10;
    std::uint32_t value = binary % modulus;
    kdbx::SecureString code(static_cast<std::size_t>(digits_), '0');
    // Digits are written from the right over a string of zeros, which keeps leading zeros: 4711
    // with six digits gives \"004711\".
    for (int i = digits_ - 1; i >= 0; --i) {
        code[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return code;
}

// Counts whole periods since 1970: with a period of 30, second 59 gives 1 and second 60 gives 2.
// Times before 1970 give 0.
std::uint64_t OneTimePassword::counterAt(std::int64_t unixTime) const
{
    if (unixTime < 0) return 0;
    return static_cast<std::uint64_t>(unixTime) / period_;
}

kdbx::SecureString OneTimePassword::codeAt(std::int64_t unixTime) const
{
    return hotp(counterAt(unixTime));
}

std::uint64_t OneTimePassword::secondsRemaining(std::int64_t unixTime) const
{
    std::uint64_t now = unixTime < 0 ? 0 : static_cast<std::uint64_t>(unixTime);
    // Runs from the full period down to 1 and never reaches 0: with a period of 30, second 59
    // leaves 1 and second 60 leaves 30. Negative times are clamped as in counterAt(), so the two
    // agree.
    return period_ - now % period_;
}

// Writes every setting, defaults included, so the text stands on its own and fromURI() reads the
// same generator back from it.
kdbx::SecureString OneTimePassword::uri(std::string_view label) const
{
    kdbx::SecureString out("otpauth://totp/");
    percentEncode(out, label);
    out += "?secret=";
    // Needs no escaping, since the Base32 alphabet has only letters and digits and no padding is
    // written.
    out += encodeBase32(key_);
    out += "&period=";
    out += std::to_string(period_);
    out += "&digits=";
    out += std::to_string(digits_);
    out += "&algorithm=";
    out += uriAlgorithmName(algorithm_);
    return out;
}

} // namespace keyloft
