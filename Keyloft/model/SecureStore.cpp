#include "Keyloft/model/SecureStore.h"

#include <QStringDecoder>

#include "Keyloft/platform/SecretStore.h"

namespace keyloft {

namespace {

// GLib's G_IO_ERROR_INVALID_DATA: the code reported for a stored value that is not text.
constexpr int invalidDataStatus = 35;

template <class Call> auto keyringCall(Call&& call)
{
    try {
        return call();
    } catch (const SecretStoreError& error) {
        throw SecureStore::StoreError::keychain(error.code(), error.message());
    }
}

bool isUTF8(const kdbx::SecureString& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded copy is discarded at once; only the error flag is wanted.
    QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    const bool valid = !decoder.hasError();
    decoded.fill(QChar(0));
    return valid;
}

} // namespace

SecureStore::StoreError::StoreError(Kind kind, int status, const QString& description)
    : std::runtime_error(description.toStdString()), kind_(kind), status_(status), description_(description)
{
}

SecureStore::StoreError SecureStore::StoreError::keychain(int status, const QString& message)
{
    const QString text = message.isEmpty() ? tr("unknown error") : message;
    return StoreError(Kind::keychain, status, tr("Keyring error %1: %2").arg(QString::number(status), text));
}

SecureStore::StoreError SecureStore::StoreError::biometricsUnavailable(const QString& reason)
{
    return StoreError(Kind::biometricsUnavailable, 0, tr("Biometric unlock is not available: %1").arg(reason));
}

SecureStore::SecureStore(SecretStore& store) : store_(store) {}

void SecureStore::savePassword(const kdbx::SecureString& password, bool useTouchID)
{
    deletePassword();
    if (useTouchID && !store_.biometricsAvailable())
        throw StoreError::biometricsUnavailable(tr("the keyring offers no biometric check."));
    keyringCall([&] { store_.write(password); });
}

std::optional<kdbx::SecureString> SecureStore::readPassword()
{
    auto password = keyringCall([&] { return store_.read(); });
    if (password && !isUTF8(*password))
        throw StoreError::keychain(invalidDataStatus, tr("The saved password is not UTF-8 text."));
    return password;
}

bool SecureStore::savedPasswordExists()
{
    return store_.contains();
}

void SecureStore::deletePassword()
{
    keyringCall([&] { store_.remove(); });
}

bool SecureStore::biometricsAvailable() const
{
    return store_.biometricsAvailable();
}

} // namespace keyloft
