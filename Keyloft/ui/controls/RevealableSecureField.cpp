#include "ui/controls/RevealableSecureField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "ui/controls/IconButtonStyle.h"
#include "ui/controls/Icons.h"
#include "ui/controls/Theme.h"

namespace keyloft {

RevealableSecureField::RevealableSecureField(const QString& title, const QString& identifier, QWidget* parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_revealButton(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_field->setObjectName(identifier);
    m_field->setPlaceholderText(title);
    m_field->setAccessibleName(title);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setClearButtonEnabled(false);
    setFocusProxy(m_field);
    row->addWidget(m_field, 1, Qt::AlignVCenter);

    IconButtonStyle::apply(m_revealButton);
    m_revealButton->setIconSize(QSize(14, 14));
    row->addWidget(m_revealButton, 0, Qt::AlignVCenter);

    connect(m_field, &QLineEdit::textChanged, this, &RevealableSecureField::textChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &RevealableSecureField::submitted);
    connect(m_revealButton, &QToolButton::clicked, this, [this] { setRevealed(!m_isRevealed); });
    updateRevealButton();
}

QString RevealableSecureField::text() const {
    return m_field->text();
}

void RevealableSecureField::setText(const QString& text) {
    m_field->setText(text);
}

void RevealableSecureField::setRevealed(bool revealed) {
    m_isRevealed = revealed;
    // One field in both modes keeps the text, the cursor and the focus across the switch.
    m_field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateRevealButton();
    emit isRevealedChanged(revealed);
}

void RevealableSecureField::updateRevealButton() {
    const QString label = m_isRevealed ? tr("Hide password") : tr("Show password");
    m_revealButton->setIcon(Icons::symbol(m_isRevealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                          Theme::color(Theme::Role::secondary, palette()), true));
    m_revealButton->setToolTip(label);
    m_revealButton->setAccessibleName(label);
}

void RevealableSecureField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        updateRevealButton();
    QWidget::changeEvent(event);
}

} // namespace keyloft
