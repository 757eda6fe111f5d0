#include "ui/controls/TintedBar.h"

#include <QPainter>

namespace keyloft {

TintedBar::TintedBar(Theme::Role role, qreal opacity, QWidget* parent)
    : QWidget(parent), m_role(role), m_opacity(opacity) {}

void TintedBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = Theme::color(m_role, palette());
    color.setAlphaF(static_cast<float>(color.alphaF() * m_opacity));
    painter.fillRect(rect(), color);
}

} // namespace keyloft
