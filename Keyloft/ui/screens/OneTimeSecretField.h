#pragma once

#include <QWidget>

#include "Keyloft/core/OneTimePassword.h"

namespace keyloft {

class RevealableSecureField;

// The editor's one-time password secret: a base32 secret or an otpauth:// URI, concealed until
// revealed, with a button that removes it. The entry's fields change only when the sheet is saved,
// and only when the text was changed, so an untouched secret keeps its stored form byte for byte.
class OneTimeSecretField : public QWidget {
    Q_OBJECT

public:
    OneTimeSecretField(const OneTimePassword::Fields& fields, const std::string& title, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Writes the change into `fields` (in the form they use; `otp` for a new secret). False, with
    // the fields untouched, when the text is no valid secret.
    bool apply(OneTimePassword::Fields& fields, const std::string& title) const;

    RevealableSecureField* secretField() const { return field_; }

private:
    RevealableSecureField* field_;
    QString initial_;
};

} // namespace keyloft
