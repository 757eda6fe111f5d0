#pragma once

#include <QByteArray>
#include <QColor>
#include <QIconEngine>

namespace keyloft {

// Draws one bundled monochrome SVG symbol in a given colour, sharp at any size.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QByteArray svg, QColor color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QByteArray svg_;
    QColor color_;
};

} // namespace keyloft
