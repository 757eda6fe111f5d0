/*
 * Renders an SVG into a transparent image, replaces its colour with the tint and draws the result.
 * Both pixmap calls end in paint(), which renders afresh each time.
 */
#include "Keyloft/ui/controls/SymbolIconEngine.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace keyloft {

SymbolIconEngine::SymbolIconEngine(QByteArray svg, QColor color) : svg_(std::move(svg)), color_(color) {}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    QSvgRenderer renderer(svg_);
    if (!renderer.isValid()) return;
    // The symbols are drawn in black; the colour is laid over them so one file serves every tint.
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // A separate image is needed because SourceIn would otherwise also recolour what the painter's
    // target already shows. It is sized in device pixels: 13 x 13 at scale 2 gives 26 x 26.
    QImage image(rect.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter imagePainter(&image);
        imagePainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&imagePainter, QRectF(QPointF(0, 0), QSizeF(rect.size())));
        // The fill takes on the drawn symbol's alpha, multiplied with its own, so soft edges and a
        // translucent tint both survive.
        imagePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor color = color_;
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4f);
        imagePainter.fillRect(image.rect(), color);
    }
    painter->drawImage(rect, image);
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    QPixmap pixmap(size * scale);
    // Set before painting, since paint() reads the scale back from this pixmap.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

QIconEngine* SymbolIconEngine::clone() const
{
    return new SymbolIconEngine(svg_, color_);
}

QString SymbolIconEngine::key() const
{
    return QStringLiteral("KeyloftSymbol");
}

} // namespace keyloft
