#include "ui/screens/GroupHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/controls/Theme.h"

namespace keyloft {

GroupHeader::GroupHeader(const QString& name, QWidget* parent) : QWidget(parent), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("groupHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(0);
    QFont font = Theme::systemFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_label->setFont(font);
    m_label->setTextFormat(Qt::PlainText);
    Theme::setForeground(m_label, Theme::Role::secondary);
    row->addWidget(m_label);
    row->addStretch(1);
    setName(name);
}

void GroupHeader::setName(const QString& name) {
    m_name = name;
    m_label->setText(name.toUpper());
    setAccessibleName(name);
}

void GroupHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::thinMaterial(palette()));
}

} // namespace keyloft
