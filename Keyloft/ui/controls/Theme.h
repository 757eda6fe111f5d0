#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QPushButton;
class QWidget;

namespace keyloft {

// The panel's visual vocabulary: colours come from the widget's palette so light and dark
// themes (and the user's highlight colour) apply; sizes are device-independent pixels.
class Theme {
public:
    enum class Role { primary, secondary, tertiary, accent, red, green };

    static constexpr int panelWidth = 320;
    static constexpr int listMinHeight = 90;
    static constexpr int listMaxHeight = 600;

    static bool isDark(const QPalette& palette);
    static QColor color(Role role, const QPalette& palette);
    // The panel's opaque background, and the slightly see-through one of pinned headers.
    static QColor regularMaterial(const QPalette& palette);
    static QColor thinMaterial(const QPalette& palette);

    // The user-interface typeface at `size` pixels.
    static QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
    static QFont monospacedFont(qreal size);
    static QFont headline();
    static QFont callout();

    // Text of `widget` drawn in `role`; remembered so refresh() can apply it again after a
    // palette change (light/dark switch at run time).
    static void setForeground(QWidget* widget, Role role);
    static void refresh(QWidget* root);
    // The emphasised default-action look: filled with the accent colour; its disabled look is
    // taken from the palette too, and follows palette changes.
    static void makeProminent(QPushButton* button);
    // `palette` with placeholder and disabled text derived from its own text and background
    // colours, so they stay readable whatever scheme supplied the rest (many dark schemes leave
    // a light scheme's placeholder grey behind).
    static QPalette completed(QPalette palette);
    // `a` over `b`, `amount` of the way from `b` to `a`.
    static QColor mixed(const QColor& a, const QColor& b, qreal amount);
};

} // namespace keyloft
