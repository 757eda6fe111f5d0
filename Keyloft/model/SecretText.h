#pragma once

#include <QByteArray>
#include <QString>

#include "KDBX/core/Bytes.h"

namespace keyloft::SecretText {

// Overwrites the characters of `text` in place, and so in every QString that
// shares them (Qt's copies share one buffer until one of them is changed). Used
// on secrets just before the last owner lets them go, since Qt frees without
// wiping. Constant (literal) text is left alone.
void wipe(const QString& text);
void wipe(const QByteArray& bytes);

// The text as a wiping UTF-8 string; the UTF-8 copy made on the way is wiped.
kdbx::SecureString secure(const QString& text);
// A secret for showing or copying (the caller wipes the result when done with it).
QString plain(const kdbx::SecureString& secret);

} // namespace keyloft::SecretText
