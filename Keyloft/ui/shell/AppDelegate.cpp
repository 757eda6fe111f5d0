#include "ui/shell/AppDelegate.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QApplication>
#include <QCursor>
#include <QTimer>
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
#include "ui/screens/AppMenu.h"
#include "ui/shell/PanelWindow.h"
#include "ui/shell/SettingsWindow.h"

namespace keyloft {

AppDelegate::AppDelegate(AppSettings& settings, VaultStore& store, SecureStore& secureStore, Clipboard& clipboard,
                         UpdateCheckerAccess updateChecker, QObject* parent)
    : QObject(parent), m_settings(settings), m_store(store), m_secureStore(secureStore), m_clipboard(clipboard),
      m_updateChecker(std::move(updateChecker)) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::terminate);
    // Typing anywhere in the program (an entry being written, a search) keeps the database open.
    qApp->installEventFilter(this);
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
    // Locked and unlocked look different in the tray, at a glance.
    connect(&m_store, &VaultStore::stateChanged, m_statusItem, [this] {
        const bool unlocked = m_store.state().kind == VaultStore::State::Kind::unlocked;
        m_statusItem->setIcon(Icons::trayIcon(unlocked));
    });

    buildPopover();

    if (m_settings.rememberPassword())
        m_store.unlockWithSavedPassword();

    // The very first start opens the panel once: a new tray icon alone is easily missed.
    const bool firstStart = m_settings.takeFirstStart();

    if (const auto file = databaseArgument(files))
        openDatabaseFile(*file);
    else if (!QSystemTrayIcon::isSystemTrayAvailable() || firstStart)
        presentPanelAtIcon();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Return presses the focused button in our windows, as Space does; a sheet must not take
        // Return on its Cancel button for its own default action.
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button && button->hasFocus() && button->isEnabled() &&
            !qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button) &&
            (button->window() == m_popover || button->window() == m_settingsWindow)) {
            m_store.recordActivity();
            button->click();
            return true;
        }
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
        m_store.recordActivity();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::addWindowShortcuts(QWidget* window) {
    // The tray menu shows these keys; they work wherever a window of ours has the focus.
    const auto add = [this, window](const QKeySequence& keys, auto slot) {
        auto* action = new QAction(window);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        window->addAction(action);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        if (m_store.hasDatabaseFile())
            toggleLock();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_X), [this] {
        if (m_store.hasDatabaseFile())
            closeDatabase();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSettings(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { quit(); });
}

void AppDelegate::buildPopover() {
    auto* root = new RootView(m_store, m_settings, m_secureStore, this);
    m_popover = new PanelWindow(root);
    addWindowShortcuts(m_popover);
    connect(m_popover, &PanelWindow::closeRequested, this, [this] {
        // Without a tray there is no way back to a closed window: closing it ends the program,
        // locked, rather than leaving it running open with nothing on screen.
        if (m_popover->mode() != PanelWindow::Mode::window)
            return;
        m_store.lock();
        quit();
    });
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
    // One absolute path; whether it is a database the store checks, and says why not.
    if (arguments.size() != 1)
        return std::nullopt;
    const QString& path = arguments.front();
    if (path.isEmpty() || path.startsWith(u'-') || path.contains(QChar(0)))
        return std::nullopt;
    const QFileInfo file(path);
    if (!file.isAbsolute())
        return std::nullopt;
    return file.absoluteFilePath();
}

void AppDelegate::openDatabaseFile(const QString& path) {
    if (const auto failure = m_store.switchDatabase(QUrl::fromLocalFile(path)))
        m_store.setErrorMessage(*failure);
    presentPanelAtIcon();
}

void AppDelegate::presentPanelAtIcon(int triesLeft) {
    // Right after launch the tray may not have docked the icon yet, and an undocked icon has no
    // place: wait a little for it, then fall back to the pointer.
    if (m_statusItem && QSystemTrayIcon::isSystemTrayAvailable() && triesLeft > 0) {
        const QRect geometry = m_statusItem->geometry();
        if (!geometry.isValid() || geometry.isEmpty() || geometry.topLeft() == QPoint(0, 0)) {
            QTimer::singleShot(100, this, [this, triesLeft] { presentPanelAtIcon(triesLeft - 1); });
            return;
        }
    }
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
    if (m_statusItem)
        togglePanel();
}

void AppDelegate::togglePanel() {
    if (!m_popover)
        return;
    // Open means close, active or not: a key grab itself can take the activation away for a moment.
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    // The click on the icon or the key grab took the focus and so already closed the panel: it meant "close".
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
    m_updateChecker().check(true);
}

void AppDelegate::openSettingsWindow(std::optional<SettingsTab> tab) {
    if (tab)
        m_settingsSelection.setTab(*tab);
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(m_settings, m_store, m_settingsSelection, m_secureStore, m_updateChecker());
        addWindowShortcuts(m_settingsWindow);
    }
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
