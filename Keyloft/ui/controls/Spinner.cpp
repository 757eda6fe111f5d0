/*
 * Draws a fading wheel of spokes and moves its bright spoke on by one at each timer tick; the
 * timer runs only between the show and hide events.
 */
#include "Keyloft/ui/controls/Spinner.h"

#include <QPainter>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

namespace {
constexpr int spokes = 12;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(tr("Progress"));
    setFixedSize(sizeHint());
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // One turn takes 12 steps of 80 ms, so 960 ms.
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = std::min(width(), height()) / 2.0;
    QColor color = Theme::color(Theme::Role::primary, palette());
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // Steps since this spoke was the brightest; adding spokes keeps the remainder from going
        // negative. With step_ 0, spoke 0 has age 0 and alpha 0.8, spoke 1 has age 11 and about
        // 0.07.
        const int age = (step_ - spoke + spokes) % spokes;
        color.setAlphaF(static_cast<float>(1.0 - age / static_cast<double>(spokes)) * 0.8f);
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(360.0 / spokes);
    }
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

} // namespace keyloft
