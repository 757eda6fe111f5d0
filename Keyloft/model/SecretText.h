#pragma once

#include <QByteArray>
#include <QString>

namespace keyloft::SecretText {

// Overwrites the characters of `text` in place, and so in every QString that
// shares them (Qt's copies share one buffer until one of them is changed). Used
// on secrets just before the last owner lets them go, since Qt frees without
// wiping. Constant (literal) text is left alone.
void wipe(const QString& text);
void wipe(const QByteArray& bytes);

} // namespace keyloft::SecretText
