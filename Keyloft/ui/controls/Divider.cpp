/*
 * Fills its one-pixel height with the theme's primary colour at 12% opacity, looked up from the
 * palette at each repaint so that palette changes show.
 */
#include "Keyloft/ui/controls/Divider.h"

#include <QPainter>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = Theme::color(Theme::Role::primary, palette());
    color.setAlphaF(0.12f);
    painter.fillRect(rect(), color);
}

} // namespace keyloft
