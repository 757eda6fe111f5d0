#include "ui/screens/OneTimeSecretField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/Theme.h"

namespace keyloft {

OneTimeSecretField::OneTimeSecretField(const OneTimePassword::Fields& fields, const std::string& title, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("oneTimeSecret"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_field =
        new RevealableSecureField(tr("Base32 secret or otpauth:// URI"), QStringLiteral("oneTimeSecretText"), this);
    const kdbx::SecureString stored = OneTimePassword::editableText(fields, title);
    m_initial = QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
    m_field->setText(m_initial);
    m_field->field()->setAccessibleName(tr("One-time password secret"));
    row->addWidget(m_field, 1);
    setFocusProxy(m_field->field());

    auto* remove = new SymbolButton(QStringLiteral("minus.circle"), 12, Theme::Role::red, this);
    remove->setObjectName(QStringLiteral("removeOneTimeSecret"));
    remove->setLabel(tr("Remove one-time password"), tr("Remove one-time password"));
    connect(remove, &QToolButton::clicked, this, [this] { m_field->setText(QString()); });
    row->addWidget(remove);
}

QString OneTimeSecretField::text() const
{
    return m_field->text();
}

void OneTimeSecretField::setText(const QString& text)
{
    m_field->setText(text);
}

bool OneTimeSecretField::apply(OneTimePassword::Fields& fields, const std::string& title) const
{
    const QString current = m_field->text().trimmed();
    if (current == m_initial.trimmed()) return true;
    if (current.isEmpty()) {
        OneTimePassword::remove(fields);
        return true;
    }
    QByteArray utf8 = current.toUtf8();
    const bool stored = OneTimePassword::store(
        fields, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), title);
    utf8.fill('\0');
    return stored;
}

} // namespace keyloft
