#pragma once

#include <QCoreApplication>

class QMenu;

namespace keyloft {

class AppActions;

// The application items shared by the tray icon's menu and the panel's "More" menu:
// About, Check for Updates…, Settings…, Quit, with their separators.
class AppMenu {
    Q_DECLARE_TR_FUNCTIONS(keyloft::AppMenu)

public:
    // `withShortcuts` shows the Ctrl key equivalents (the tray menu has them, the "More" menu not).
    static void addApplicationItems(QMenu& menu, AppActions* actions, bool withShortcuts);
};

} // namespace keyloft
