/*
 * Keeps a symbol name and a colour role and builds the icon from them again when either of them or
 * the palette changes. The setters store their values first and then call updateIcon(), the one
 * place where the icon is made.
 */
#include "Keyloft/ui/controls/SymbolButton.h"

#include <QEvent>
#include <cmath>

#include "Keyloft/ui/controls/IconButtonStyle.h"
#include "Keyloft/ui/controls/Icons.h"

namespace keyloft {

namespace {
int iconPixels(qreal pointSize)
{
    // 11 points give 13.2, so a 13 pixel icon.
    return static_cast<int>(std::lround(pointSize * 1.2));
}
} // namespace

SymbolButton::SymbolButton(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent)
    : QToolButton(parent), symbol_(symbol), role_(role)
{
    IconButtonStyle::apply(this);
    setIconSize(QSize(iconPixels(pointSize), iconPixels(pointSize)));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    updateIcon();
}

void SymbolButton::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    updateIcon();
}

void SymbolButton::setRole(Theme::Role role)
{
    role_ = role;
    updateIcon();
}

void SymbolButton::setSymbol(const QString& symbol, Theme::Role role)
{
    symbol_ = symbol;
    role_ = role;
    updateIcon();
}

void SymbolButton::setLabel(const QString& tooltip, const QString& accessibleName)
{
    setToolTip(tooltip);
    setAccessibleName(accessibleName);
}

void SymbolButton::updateIcon()
{
    // Only these two roles may use a theme icon, which would ignore the tint of any other role.
    const bool neutral = role_ == Theme::Role::primary || role_ == Theme::Role::secondary;
    setIcon(Icons::symbol(symbol_, Theme::color(role_, palette()), neutral));
}

void SymbolButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) updateIcon();
    QToolButton::changeEvent(event);
}

} // namespace keyloft
