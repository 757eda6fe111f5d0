#pragma once

#include <QLabel>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

// A named symbol shown as a picture in a theme colour, re-tinted when the palette changes.
class SymbolLabel : public QLabel {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, qreal pointSize, Theme::Role role, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updatePixmap();

    QString symbol_;
    int pixels_;
    Theme::Role role_;
};

} // namespace keyloft
