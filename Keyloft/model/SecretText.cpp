#include "model/SecretText.h"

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

} // namespace keyloft::SecretText
