/*
 * Edits an entry's one-time secret as text, without touching the entry while the user types. The
 * constructor remembers the text it started from, and apply() compares against it to choose
 * between leaving the fields alone, removing the secret and storing a new one.
 */
#include "Keyloft/ui/screens/OneTimeSecretField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "Keyloft/ui/controls/RevealableSecureField.h"
#include "Keyloft/ui/controls/SymbolButton.h"
#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

OneTimeSecretField::OneTimeSecretField(const OneTimePassword::Fields& fields, const std::string& title, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("oneTimeSecret"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    field_ =
        new RevealableSecureField(tr("Base32 secret or otpauth:// URI"), QStringLiteral("oneTimeSecretText"), this);
    const kdbx::SecureString stored = OneTimePassword::editableText(fields, title);
    initial_ = QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
    field_->setText(initial_);
    field_->field()->setAccessibleName(tr("One-time password secret"));
    row->addWidget(field_, 1);
    // Focus given to this widget goes to the text field inside it.
    setFocusProxy(field_->field());

    auto* remove = new SymbolButton(QStringLiteral("minus.circle"), 12, Theme::Role::red, this);
    remove->setObjectName(QStringLiteral("removeOneTimeSecret"));
    remove->setLabel(tr("Remove one-time password"), tr("Remove one-time password"));
    // Only empties the text; the secret leaves the entry's fields when apply() finds the text
    // empty.
    connect(remove, &QToolButton::clicked, this, [this] { field_->setText(QString()); });
    row->addWidget(remove);
}

QString OneTimeSecretField::text() const
{
    return field_->text();
}

void OneTimeSecretField::setText(const QString& text)
{
    field_->setText(text);
}

bool OneTimeSecretField::apply(OneTimePassword::Fields& fields, const std::string& title) const
{
    const QString current = field_->text().trimmed();
    // Both sides are trimmed, so added spaces around the secret don't count as a change.
    if (current == initial_.trimmed()) return true;
    if (current.isEmpty()) {
        OneTimePassword::remove(fields);
        return true;
    }
    QByteArray utf8 = current.toUtf8();
    const bool stored = OneTimePassword::store(
        fields, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), title);
    // Overwrites this copy of the secret before its memory is released. It must follow store(),
    // which reads the same bytes through the view.
    utf8.fill('\0');
    return stored;
}

} // namespace keyloft
