/*
 * Shows a message beside a warning symbol and ties the row's visibility to it: setText() shows the
 * row for a non-empty text and hides it for an empty one.
 */
#include "Keyloft/ui/controls/WarningLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Keyloft/ui/controls/SymbolLabel.h"
#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

WarningLabel::WarningLabel(QWidget* parent)
    : QWidget(parent),
      symbol_(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::Role::red, this)),
      label_(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the message wraps.
    row->addWidget(symbol_, 0, Qt::AlignTop);
    label_->setFont(Theme::callout());
    label_->setWordWrap(true);
    // Plain text, so a message holding "<b>" shows it literally.
    label_->setTextFormat(Qt::PlainText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(label_, Theme::Role::red);
    row->addWidget(label_, 1);
    // Starts hidden because no text has been set.
    setVisible(false);
}

QString WarningLabel::text() const
{
    return label_->text();
}

void WarningLabel::setText(const QString& text)
{
    label_->setText(text);
    label_->setAccessibleName(text);
    setVisible(!text.isEmpty());
}

void WarningLabel::setSymbolVisible(bool visible)
{
    symbol_->setVisible(visible);
}

} // namespace keyloft
