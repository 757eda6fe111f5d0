#include "ui/controls/AlertPage.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls/Theme.h"

namespace keyloft {

AlertPage::AlertPage(const QString& title, const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("alert"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::headline());
    column->addWidget(m_title);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::callout());
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setForeground(m_message, Theme::Role::secondary);
    column->addWidget(m_message);
    m_buttons = new QHBoxLayout;
    m_buttons->setContentsMargins(0, 6, 0, 0);
    m_buttons->setSpacing(8);
    m_buttons->addStretch(1);
    column->addLayout(m_buttons);
    setAccessibleName(title);
}

QPushButton* AlertPage::addButton(const QString& text, ButtonRole role) {
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(true);
    if (role == ButtonRole::destructive)
        Theme::setForeground(button, Theme::Role::red);
    if (role == ButtonRole::cancel)
        m_cancel = button;
    if (!m_first)
        m_first = button;
    m_buttons->addWidget(button);
    return button;
}

QString AlertPage::title() const {
    return m_title->text();
}

QString AlertPage::message() const {
    return m_message->text();
}

void AlertPage::keyPressEvent(QKeyEvent* event) {
    // Escape answers with the cancel button, or with the only button of a plain alert.
    QPushButton* escape = m_cancel ? m_cancel : (m_buttons->count() == 2 ? m_first : nullptr);
    if (event->key() == Qt::Key_Escape && escape) {
        escape->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AlertPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The safe choice has the focus: Return on a delete confirmation cancels.
    if (QPushButton* focus = m_cancel ? m_cancel : m_first)
        focus->setFocus();
}

} // namespace keyloft
