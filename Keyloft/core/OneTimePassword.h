#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "KDBX/core/Bytes.h"

namespace keyloft {

// Time-based one-time passwords (RFC 6238 over RFC 4226's HOTP) read from an
// entry's custom fields. Two storage forms exist in the wild: an `otp` field
// holding an otpauth://totp/ URI (KeePassXC and most mobile programs), and
// KeePass 2's TimeOtp-* fields. The seed stays in wiping memory.
class OneTimePassword {
public:
    enum class Algorithm { SHA1, SHA256, SHA512 };

    // Which form an entry's fields use; None when they hold no secret at all.
    enum class Form { None, URI, KeePass };

    using Fields = std::map<std::string, kdbx::SecureString>;

    static constexpr std::string_view uriField = "otp";
    static constexpr std::string_view invalidSecretMessage = "Invalid one-time password secret";

    static constexpr int minimumDigits = 6;
    static constexpr int maximumDigits = 8;
    static constexpr std::uint64_t defaultPeriod = 30;

    // The outcome of reading an entry: a form other than None without a
    // generator means the secret is malformed.
    struct Reading;

    static Form formOf(const Fields& fields);
    // True for the fields of either form: the code stands in for them on screen.
    static bool isOwnField(std::string_view name);
    // The `otp` field wins when both forms are present, as the programs writing it expect.
    static Reading fromFields(const Fields& fields);

    // otpauth://totp/LABEL?secret=BASE32[&digits=][&period=][&algorithm=]
    static std::optional<OneTimePassword> fromURI(std::string_view uri);
    // A bare base32 secret with the common parameters (SHA-1, 6 digits, 30 s).
    static std::optional<OneTimePassword> fromBase32(std::string_view secret);
    // Either of the two above: what a user pastes into the editor.
    static std::optional<OneTimePassword> fromUserText(std::string_view text);

    // RFC 4648 base32, ignoring case, blanks and trailing padding; nothing when
    // a character is outside the alphabet or the length cannot come from whole bytes.
    static std::optional<kdbx::Bytes> decodeBase32(std::string_view text);
    static kdbx::SecureString encodeBase32(const kdbx::Bytes& bytes);

    // Stores the secret the user typed (base32 or otpauth URI) in `fields`, in
    // the form they already use (the `otp` URI when none). False, with the
    // fields untouched, when the text is no valid secret. `label` names a new URI
    // (the entry's title).
    static bool store(Fields& fields, std::string_view text, std::string_view label);
    // The secret as the editor shows it: the `otp` URI as stored; KeePass 2 fields as a URI that
    // carries their parameters; a malformed secret as its stored text. Empty when there is none.
    static kdbx::SecureString editableText(const Fields& fields, std::string_view label);
    // Removes every field of both forms.
    static void remove(Fields& fields);

    OneTimePassword(kdbx::Bytes key, Algorithm algorithm, int digits, std::uint64_t period);

    // The HOTP value for a counter, zero-padded to the number of digits.
    kdbx::SecureString hotp(std::uint64_t counter) const;
    // The TOTP value at a Unix time (seconds; earlier than 1970 counts as 0).
    kdbx::SecureString codeAt(std::int64_t unixTime) const;
    // Seconds until the code of `unixTime` is replaced, 1..period.
    std::uint64_t secondsRemaining(std::int64_t unixTime) const;
    std::uint64_t counterAt(std::int64_t unixTime) const;

    Algorithm algorithm() const noexcept { return algorithm_; }
    int digits() const noexcept { return digits_; }
    std::uint64_t period() const noexcept { return period_; }
    const kdbx::Bytes& key() const noexcept { return key_; }

    // An otpauth URI for the secret (base32, with the non-default parameters).
    kdbx::SecureString uri(std::string_view label) const;

private:
    kdbx::Bytes key_;
    Algorithm algorithm_ = Algorithm::SHA1;
    int digits_ = minimumDigits;
    std::uint64_t period_ = defaultPeriod;
};

struct OneTimePassword::Reading {
    Form form = Form::None;
    std::optional<OneTimePassword> generator;

    bool present() const noexcept { return form != Form::None; }
    bool valid() const noexcept { return generator.has_value(); }
};

} // namespace keyloft
