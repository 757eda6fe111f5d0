/*
 * Renders a named symbol into a pixmap of fixed size and renders it again when the symbol or the
 * palette changes.
 */
#include "Keyloft/ui/controls/SymbolLabel.h"

#include <QEvent>
#include <cmath>

#include "Keyloft/ui/controls/Icons.h"

namespace keyloft {

SymbolLabel::SymbolLabel(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent)
    : QLabel(parent), symbol_(symbol), pixels_(static_cast<int>(std::lround(pointSize * 1.2))), role_(role)
{
    setFixedSize(pixels_, pixels_);
    updatePixmap();
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    updatePixmap();
}

void SymbolLabel::updatePixmap()
{
    const bool neutral = role_ == Theme::Role::primary || role_ == Theme::Role::secondary;
    const QIcon icon = Icons::symbol(symbol_, Theme::color(role_, palette()), neutral);
    // The size is in logical pixels; the ratio adds the detail for dense screens. A null icon
    // leaves the label blank at the same size.
    setPixmap(icon.pixmap(QSize(pixels_, pixels_), devicePixelRatioF()));
}

void SymbolLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) updatePixmap();
    QLabel::changeEvent(event);
}

} // namespace keyloft
