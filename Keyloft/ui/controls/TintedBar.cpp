/*
 * Fills the widget with a theme colour, read from the palette at each paint.
 */
#include "Keyloft/ui/controls/TintedBar.h"

#include <QPainter>

namespace keyloft {

TintedBar::TintedBar(Theme::Role role, qreal opacity, QWidget* parent) : QWidget(parent), role_(role), opacity_(opacity)
{
}

void TintedBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = Theme::color(role_, palette());
    // Scales the colour's own alpha: 0.5 at an opacity of 0.2 paints at 0.1.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity_));
    painter.fillRect(rect(), color);
}

} // namespace keyloft
