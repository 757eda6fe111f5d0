#pragma once

#include <QWidget>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

// A strip whose background is a theme colour at a low opacity over the panel.
class TintedBar : public QWidget {
    Q_OBJECT

public:
    TintedBar(Theme::Role role, qreal opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme::Role role_;
    qreal opacity_;
};

} // namespace keyloft
