#include "ui/shell/KeyloftApp.h"

#include <QDir>
#include <QFileInfo>

#include "AppInfo.h"
#include "ui/controls/Icons.h"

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
    setWindowIcon(Icons::applicationIcon());
    setQuitOnLastWindowClosed(false);
}

QStringList KeyloftApp::launchArguments() const {
    QStringList arguments = QCoreApplication::arguments().mid(1);
    for (QString& argument : arguments)
        if (!argument.startsWith(u'-'))
            argument = QFileInfo(QDir::current(), argument).absoluteFilePath();
    return arguments;
}

} // namespace keyloft
