/*
 * Appends the shared application items to a menu supplied by the caller and forwards each click to
 * AppActions. The pointer is captured as it is and checked at the click, so a non-null one must
 * stay valid as long as the items can be triggered.
 */
#include "Keyloft/ui/screens/AppMenu.h"

#include <QMenu>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/ui/screens/AppActions.h"

namespace keyloft {

void AppMenu::addApplicationItems(QMenu& menu, AppActions* actions, bool withShortcuts)
{
    const QString appName = AppSettings::appName();
    // With the menu as context object, the connection ends when the menu is destroyed.
    menu.addAction(tr("About %1").arg(appName), &menu, [actions] {
        if (actions) actions->openSettingsWindow(SettingsTab::about);
    });
    menu.addAction(tr("Check for Updates…"), &menu, [actions] {
        if (actions) actions->checkForUpdates();
    });
    menu.addSeparator();
    QAction* settings = menu.addAction(tr("Settings…"), &menu, [actions] {
        if (actions) actions->openSettingsWindow(std::nullopt);
    });
    menu.addSeparator();
    QAction* quit = menu.addAction(tr("Quit %1").arg(appName), &menu, [actions] {
        if (actions) actions->quit();
    });
    if (withShortcuts) {
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
}

} // namespace keyloft
