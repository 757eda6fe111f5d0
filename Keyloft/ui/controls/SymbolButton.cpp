#include "ui/controls/SymbolButton.h"

#include <QEvent>
#include <cmath>

#include "ui/controls/IconButtonStyle.h"
#include "ui/controls/Icons.h"

namespace keyloft {

namespace {
int iconPixels(qreal pointSize) {
    return static_cast<int>(std::lround(pointSize * 1.2));
}
} // namespace

SymbolButton::SymbolButton(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent)
    : QToolButton(parent), m_symbol(symbol), m_role(role) {
    IconButtonStyle::apply(this);
    setIconSize(QSize(iconPixels(pointSize), iconPixels(pointSize)));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    updateIcon();
}

void SymbolButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    updateIcon();
}

void SymbolButton::setRole(Theme::Role role) {
    m_role = role;
    updateIcon();
}

void SymbolButton::setSymbol(const QString& symbol, Theme::Role role) {
    m_symbol = symbol;
    m_role = role;
    updateIcon();
}

void SymbolButton::setLabel(const QString& tooltip, const QString& accessibleName) {
    setToolTip(tooltip);
    setAccessibleName(accessibleName);
}

void SymbolButton::updateIcon() {
    const bool neutral = m_role == Theme::Role::primary || m_role == Theme::Role::secondary;
    setIcon(Icons::symbol(m_symbol, Theme::color(m_role, palette()), neutral));
}

void SymbolButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
    QToolButton::changeEvent(event);
}

} // namespace keyloft
