#include "ui/shell/AppDelegate.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>

#include "model/AppSettings.h"
#include "model/Clipboard.h"
#include "model/UpdateChecker.h"
#include "model/VaultStore.h"
#include "ui/controls/Icons.h"
#include "ui/screens/RootView.h"
#include "ui/shell/AppMenu.h"
#include "ui/shell/PanelWindow.h"
#include "ui/shell/SettingsWindow.h"

namespace keyloft {

AppDelegate::AppDelegate(AppSettings& settings, VaultStore& store, SecureStore& secureStore, Clipboard& clipboard,
                         UpdateChecker& updateChecker, QObject* parent)
    : QObject(parent), m_settings(settings), m_store(store), m_secureStore(secureStore), m_clipboard(clipboard),
      m_updateChecker(updateChecker) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::terminate);
    connect(&store, &VaultStore::urlOpened, this, [this] {
        if (m_popover)
            m_popover->hide();
    });
}

AppDelegate::~AppDelegate() {
    delete m_popover;
    delete m_settingsWindow;
    delete m_menu;
}

void AppDelegate::launch(const QStringList& files) {
    // Under the test runner of the original platform the program starts nothing.
    if (qEnvironmentVariableIsSet("XCTestConfigurationFilePath"))
        return;

    m_statusItem = new QSystemTrayIcon(Icons::trayIcon(), this);
    m_statusItem->setToolTip(AppSettings::appName());
    // Some tray hosts open the menu on every click and never report one, so the menu carries
    // every action, the panel included.
    m_menu = new QMenu();
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_menu->clear();
        fillContextMenu(*m_menu);
    });
    fillContextMenu(*m_menu);
    m_statusItem->setContextMenu(m_menu);
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    m_statusItem->show();

    buildPopover();

    if (m_settings.rememberPassword())
        m_store.unlockWithSavedPassword();

    if (const auto file = databaseArgument(files))
        openDatabaseFile(*file);
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        presentPanel();
}

void AppDelegate::buildPopover() {
    auto* root = new RootView(m_store, m_settings, m_secureStore, this);
    m_popover = new PanelWindow(root);
}

void AppDelegate::handleArguments(const QStringList& arguments) {
    if (arguments == QStringList{QStringLiteral("--toggle")})
        togglePanel();
    else if (const auto file = databaseArgument(arguments))
        openDatabaseFile(*file);
    else
        presentPanel();
}

std::optional<QString> AppDelegate::databaseArgument(const QStringList& arguments) {
    // One absolute path of an existing regular file; anything else is ignored.
    if (arguments.size() != 1)
        return std::nullopt;
    const QString& path = arguments.front();
    if (path.isEmpty() || path.startsWith(u'-') || path.contains(QChar(0)))
        return std::nullopt;
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

void AppDelegate::openDatabaseFile(const QString& path) {
    if (const auto failure = m_settings.rememberDatabase(QUrl::fromLocalFile(path)))
        m_store.setErrorMessage(*failure);
    else
        m_store.lock();
    presentPanel();
}

QRect AppDelegate::trayAnchor() const {
    // XEmbed trays report where the icon is; StatusNotifierItem hosts do not, and then the pointer
    // (which just clicked the icon) stands for it.
    if (m_statusItem) {
        const QRect geometry = m_statusItem->geometry();
        if (geometry.isValid() && !geometry.isEmpty())
            return geometry;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

void AppDelegate::presentPanel() {
    if (!m_popover)
        return;
    const bool tray = m_statusItem && QSystemTrayIcon::isSystemTrayAvailable();
    m_popover->setMode(tray ? PanelWindow::Mode::popover : PanelWindow::Mode::window);
    m_popover->showAt(trayAnchor());
    m_store.recordActivity();
}

void AppDelegate::togglePopover() {
    if (!m_popover || !m_statusItem)
        return;
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    // The click on the icon took the focus and so already closed the panel: it meant "close".
    if (m_popover->closedMomentsAgo())
        return;
    presentPanel();
}

void AppDelegate::togglePanel() {
    if (!m_popover)
        return;
    // Open means close, active or not: the key grab itself can take the activation away for a moment.
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    // The key grab took the focus and so already closed the panel: the press meant "close".
    if (m_popover->closedMomentsAgo())
        return;
    presentPanel();
}

void AppDelegate::toggleLock() {
    if (m_store.state().kind == VaultStore::State::Kind::unlocked)
        m_store.lock();
    else
        presentPanel();
}

void AppDelegate::closeDatabase() {
    m_store.closeDatabase();
}

void AppDelegate::showSettings() {
    openSettingsWindow(std::nullopt);
}

void AppDelegate::showAbout() {
    openSettingsWindow(SettingsTab::about);
}

void AppDelegate::checkForUpdates() {
    openSettingsWindow(SettingsTab::updates);
    m_updateChecker.check(true);
}

void AppDelegate::openSettingsWindow(std::optional<SettingsTab> tab) {
    if (tab)
        m_settingsSelection.setTab(*tab);
    if (!m_settingsWindow)
        m_settingsWindow = new SettingsWindow(m_settings, m_store, m_settingsSelection, m_secureStore, m_updateChecker);
    if (m_popover)
        m_popover->hide();
    m_settingsWindow->present();
}

void AppDelegate::quit() {
    QCoreApplication::quit();
}

void AppDelegate::fillContextMenu(QMenu& menu) {
    const QString appName = AppSettings::appName();
    menu.addAction(QStringLiteral("Show %1").arg(appName), this, &AppDelegate::presentPanel);
    menu.addSeparator();
    if (m_store.hasDatabaseFile()) {
        const bool unlocked = m_store.state().kind == VaultStore::State::Kind::unlocked;
        QAction* lock = menu.addAction(unlocked ? QStringLiteral("Lock Database") : QStringLiteral("Unlock"), this,
                                       &AppDelegate::toggleLock);
        lock->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        QAction* close = menu.addAction(QStringLiteral("Close Database"), this, &AppDelegate::closeDatabase);
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    }
    menu.addSeparator();
    AppMenu::addApplicationItems(menu, this, true);
}

void AppDelegate::terminate() {
    m_store.waitForPendingWork();
    m_clipboard.clearIfUnchanged();
}

} // namespace keyloft
