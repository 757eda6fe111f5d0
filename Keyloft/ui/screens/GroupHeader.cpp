/*
 * Draws a group's name as a small capitalised heading on a filled background, with setName keeping
 * the stored, shown and accessible names together.
 */
#include "Keyloft/ui/screens/GroupHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

GroupHeader::GroupHeader(const QString& name, QWidget* parent) : QWidget(parent), label_(new QLabel(this))
{
    setObjectName(QStringLiteral("groupHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    QFont font = Theme::systemFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label_->setFont(font);
    // Otherwise QLabel would guess the format and could render a name containing markup as rich
    // text.
    label_->setTextFormat(Qt::PlainText);
    Theme::setForeground(label_, Theme::Role::secondary);
    row->addWidget(label_);
    row->addStretch(1);
    setName(name);
}

void GroupHeader::setName(const QString& name)
{
    name_ = name;
    // Only the shown text is capitalised: "Email" appears as "EMAIL", while assistive technology
    // gets "Email".
    label_->setText(name.toUpper());
    setAccessibleName(name);
}

void GroupHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::thinMaterial(palette()));
}

} // namespace keyloft
