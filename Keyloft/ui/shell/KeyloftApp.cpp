#include "ui/shell/KeyloftApp.h"

#include <QDir>
#include <QFileInfo>

#include "AppInfo.h"
#include "ui/controls/Icons.h"
#include "ui/controls/Theme.h"

namespace keyloft {

namespace {
int& setUpNames(int& argc) {
    // Set before the application object exists, so the X11 class and settings paths use them.
    QCoreApplication::setApplicationName(QString::fromUtf8(appinfo::name));
    QCoreApplication::setOrganizationName(QString::fromUtf8(appinfo::name));
    QGuiApplication::setDesktopFileName(QStringLiteral("keyloft"));
    return argc;
}
} // namespace

KeyloftApp::KeyloftApp(int& argc, char** argv) : QApplication(setUpNames(argc), argv) {
    setApplicationVersion(QString::fromUtf8(appinfo::version));
    // The icon theme's own icon when it has one (a packaged or themed install), else ours.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("keyloft"), Icons::applicationIcon()));
    setQuitOnLastWindowClosed(false);
    completePalette();
}

void KeyloftApp::completePalette() {
    const QPalette current = palette();
    const QPalette wanted = Theme::completed(current);
    if (wanted != current)
        setPalette(wanted);
}

bool KeyloftApp::event(QEvent* event) {
    const bool handled = QApplication::event(event);
    // The desktop switched schemes: derive the colours again from the new one.
    if (event->type() == QEvent::ApplicationPaletteChange)
        completePalette();
    return handled;
}

QStringList KeyloftApp::launchArguments() const {
    QStringList arguments = QCoreApplication::arguments().mid(1);
    for (QString& argument : arguments)
        if (!argument.startsWith(u'-'))
            argument = QFileInfo(QDir::current(), argument).absoluteFilePath();
    return arguments;
}

} // namespace keyloft
