#pragma once

#include <QToolButton>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

// An icon button (IconButtonStyle) showing a named symbol in a theme colour; it re-tints itself when
// the palette changes. Tooltip and accessible name are given separately since some buttons differ.
class SymbolButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol)

public:
    // `pointSize` is the symbol's font size in the designs; the icon is drawn a little larger.
    SymbolButton(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    void setRole(Theme::Role role);
    void setSymbol(const QString& symbol, Theme::Role role);
    // Tooltip and accessible name together.
    void setLabel(const QString& tooltip, const QString& accessibleName);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    QString symbol_;
    Theme::Role role_;
};

} // namespace keyloft
