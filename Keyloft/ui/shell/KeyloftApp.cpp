/*
 * Builds the QApplication and deals with the command line around it. answerCommandLine runs
 * without a KeyloftApp and either answers help and version requests itself, returning an exit
 * code, or returns nothing so that startup can go on. Both paths set the application names through
 * setUpNames before their application object exists. Once running, the object fills out the
 * palette at construction and again on every application palette change, and launchArguments gives
 * the arguments with file names made absolute.
 */
#include "Keyloft/ui/shell/KeyloftApp.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <string_view>

#include "AppInfo.h"
#include "Keyloft/ui/controls/Icons.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/shell/Translations.h"

namespace keyloft {

namespace {
// Takes and returns argc by reference so the call fits inside the base-class initializer: the
// names are then set before QApplication's constructor runs, and Qt, which keeps the reference,
// still gets the caller's own variable.
int& setUpNames(int& argc)
{
    // Set before the application object exists, so the X11 class and settings paths use them.
    QCoreApplication::setApplicationName(QString::fromUtf8(appinfo::name));
    QCoreApplication::setOrganizationName(QString::fromUtf8(appinfo::name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(appinfo::version));
    // The installed menu entry's name, which Wayland and notifications match the windows to.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.pellow.Keyloft"));
    return argc;
}

bool asksForHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Words after "--" are file names, so `keyloft -- --help` starts the program.
        if (word == "--") return false;
        if (word == "-h" || word == "-?" || word == "--help" || word == "--help-all" || word == "-v" ||
            word == "--version")
            return true;
    }
    return false;
}
} // namespace

KeyloftApp::KeyloftApp(int& argc, char** argv)
    : QApplication(setUpNames(argc), argv), translations_(std::make_unique<Translations>())
{
    setApplicationVersion(QString::fromUtf8(appinfo::version));
    // The icon theme's own icon when it has one (a packaged or themed install), else ours.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("keyloft"), Icons::applicationIcon()));
    // Closing the settings window or hiding the panel would otherwise be able to end the tray
    // program.
    setQuitOnLastWindowClosed(false);
    completePalette();
}

KeyloftApp::~KeyloftApp() = default;

void KeyloftApp::completePalette()
{
    const QPalette current = palette();
    const QPalette wanted = Theme::completed(current);
    // setPalette itself raises ApplicationPaletteChange, which leads back here through event();
    // skipping an unchanged palette is what ends that loop.
    if (wanted != current) setPalette(wanted);
}

bool KeyloftApp::event(QEvent* event)
{
    const bool handled = QApplication::event(event);
    // The desktop switched schemes: derive the colours again from the new one.
    if (event->type() == QEvent::ApplicationPaletteChange) completePalette();
    return handled;
}

std::optional<int> KeyloftApp::answerCommandLine(int argc, char** argv)
{
    if (!asksForHelpOrVersion(argc, argv)) return std::nullopt;
    // A core application only: it parses the arguments without connecting to a display.
    QCoreApplication core(setUpNames(argc), argv);
    const Translations translations;
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    describeCommandLine(parser);
    // parse() reports errors instead of exiting as process() would, so `--help --bogus` prints the
    // message to stderr and returns 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        const QString text = tr("keyloft: %1\nTry 'keyloft --help' for the options.").arg(parser.errorText());
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 2;
    }
    // Version wins when both are given.
    if (parser.isSet(version))
        std::printf("keyloft %s\n", appinfo::version);
    else
        std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
}

void KeyloftApp::describeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(tr("Keyloft: a tray password manager for KeePass (KDBX) databases."));
    parser.addOption(QCommandLineOption(QStringLiteral("show"),
                                        tr("Open the panel of the running Keyloft, with the search field focused.")));
    parser.addOption(QCommandLineOption(QStringLiteral("toggle"),
                                        tr("Open the panel of the running Keyloft, or close it when it is open.")));
    parser.addPositionalArgument(tr("FILE"), tr("A database to open; a Keyloft already running opens it instead."),
                                 tr("[FILE]"));
}

QStringList KeyloftApp::launchArguments() const
{
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Started in /home/user, `db/a.kdbx` becomes `/home/user/db/a.kdbx`; words starting with a
    // dash pass through unchanged.
    for (QString& argument : arguments)
        if (!argument.startsWith(u'-')) argument = QFileInfo(QDir::current(), argument).absoluteFilePath();
    return arguments;
}

} // namespace keyloft
