#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace keyloft {

// The screens name their symbols by the names the designs use ("eye", "key.fill", …). Each maps to a
// freedesktop icon-theme name and to a symbol bundled in the program, so every desktop shows one.
class Icons {
public:
    // The freedesktop icon-theme name standing for `symbol`, or "" when there is none.
    static QString freedesktopName(const QString& symbol);
    // `symbol` drawn in `color`. The desktop's icon theme is used when it has the icon and
    // `allowTheme` is set (for the neutral text colours only: a theme icon cannot be tinted
    // green or in the accent colour); otherwise the bundled symbol.
    static QIcon symbol(const QString& symbol, const QColor& color, bool allowTheme = false);
    // The bundled symbol only: a null icon when `symbol` is unknown.
    static QIcon bundled(const QString& symbol, const QColor& color);
    // The closed padlock while locked (or without a database), the open one while unlocked.
    static QIcon trayIcon(bool unlocked = false);
    static QIcon applicationIcon();
};

} // namespace keyloft
