#include "ui/controls/SymbolLabel.h"

#include <QEvent>
#include <cmath>

#include "ui/controls/Icons.h"

namespace keyloft {

SymbolLabel::SymbolLabel(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent)
    : QLabel(parent), m_symbol(symbol), m_pixels(static_cast<int>(std::lround(pointSize * 1.2))), m_role(role) {
    setFixedSize(m_pixels, m_pixels);
    updatePixmap();
}

void SymbolLabel::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    updatePixmap();
}

void SymbolLabel::updatePixmap() {
    const bool neutral = m_role == Theme::Role::primary || m_role == Theme::Role::secondary;
    const QIcon icon = Icons::symbol(m_symbol, Theme::color(m_role, palette()), neutral);
    setPixmap(icon.pixmap(QSize(m_pixels, m_pixels), devicePixelRatioF()));
}

void SymbolLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        updatePixmap();
    QLabel::changeEvent(event);
}

} // namespace keyloft
