/*
 * Lays out a title, a selectable message and a row of buttons as an ordinary child widget. Callers
 * fill the row through addButton, which remembers the first button and the latest cancel button.
 * Those two pointers decide what Escape clicks and which button takes the focus on showing, so the
 * buttons have to be added before the page is shown.
 */
#include "Keyloft/ui/controls/AlertPage.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

AlertPage::AlertPage(const QString& title, const QString& message, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("alert"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("alertTitle"));
    // Plain text, so a title containing something like "<b>" shows it literally.
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(Theme::headline());
    column->addWidget(title_);
    message_ = new QLabel(message, this);
    message_->setObjectName(QStringLiteral("alertMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(Theme::callout());
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The ignored width keeps a long message from widening the page; it wraps to the width the
    // page has.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setForeground(message_, Theme::Role::secondary);
    column->addWidget(message_);
    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(0, 6, 0, 0);
    buttons_->setSpacing(8);
    // The stretch takes the spare width ahead of the buttons and counts as one item of the layout.
    buttons_->addStretch(1);
    column->addLayout(buttons_);
    setAccessibleName(title);
}

QPushButton* AlertPage::addButton(const QString& text, ButtonRole role)
{
    auto* button = new QPushButton(text, this);
    // Auto-default makes Return click the focused button, not just Space.
    button->setAutoDefault(true);
    if (role == ButtonRole::destructive) Theme::setForeground(button, Theme::Role::red);
    if (role == ButtonRole::cancel) cancel_ = button;
    if (!first_) first_ = button;
    buttons_->addWidget(button);
    return button;
}

QString AlertPage::title() const
{
    return title_->text();
}

QString AlertPage::message() const
{
    return message_->text();
}

// A count of 2 is the stretch plus a single button. With several buttons and no cancel button,
// Escape picks none of them and goes on to QWidget.
void AlertPage::keyPressEvent(QKeyEvent* event)
{
    // Escape answers with the cancel button, or with the only button of a plain alert.
    QPushButton* escape = cancel_ ? cancel_ : (buttons_->count() == 2 ? first_ : nullptr);
    if (event->key() == Qt::Key_Escape && escape) {
        escape->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AlertPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The safe choice has the focus: Return on a delete confirmation cancels.
    if (QPushButton* focus = cancel_ ? cancel_ : first_) focus->setFocus();
}

} // namespace keyloft
