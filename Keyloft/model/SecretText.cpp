#include "Keyloft/model/SecretText.h"

#include <cstring>

namespace keyloft::SecretText {

void wipe(const QString& text)
{
    // Literals point into read-only memory and own no buffer.
    if (text.isEmpty() || !text.data_ptr().isMutable()) return;
    explicit_bzero(const_cast<QChar*>(text.constData()), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

void wipe(const QByteArray& bytes)
{
    if (bytes.isEmpty() || !const_cast<QByteArray&>(bytes).data_ptr().isMutable()) return;
    explicit_bzero(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

kdbx::SecureString secure(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    kdbx::SecureString out(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    wipe(utf8);
    return out;
}

QString plain(const kdbx::SecureString& secret)
{
    return QString::fromUtf8(secret.data(), static_cast<qsizetype>(secret.size()));
}

} // namespace keyloft::SecretText
