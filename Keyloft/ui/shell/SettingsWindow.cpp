/*
 * Wraps the settings view in a fixed-size window. present() centres it on the primary screen once,
 * and later calls leave its position alone.
 */
#include "Keyloft/ui/shell/SettingsWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/ui/screens/SettingsView.h"

namespace keyloft {

SettingsWindow::SettingsWindow(AppSettings& settings, VaultStore& store, SettingsSelection& selection,
                               SecureStore& secureStore, UpdateChecker& updateChecker, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      view_(new SettingsView(settings, store, selection, secureStore, updateChecker, this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tr("%1 Settings").arg(AppSettings::appName()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout holds the window at its size hint, so it follows the view and the user cannot
    // resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
}

void SettingsWindow::present()
{
    if (!placed_) {
        // Centring needs the final size: 600×400 in a 1920×1040 area at the origin lands at (660,
        // 320).
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        placed_ = true;
    }
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

} // namespace keyloft
