/*
 * Turns starting at login on and off by writing, hiding or deleting a desktop entry in the
 * autostart folder of the user's configuration directory. No state is cached: setEnabled and
 * isEnabled look at the files afresh on each call, so changes made by other programs are seen. The
 * user's entry overrides a system-wide one of the same name, which is why turning the login item
 * off can mean writing a file rather than only removing one. Failures come back as text to show
 * the user, and an empty optional means success.
 */
#include "Keyloft/platform/linux/XdgAutostart.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace keyloft {

namespace {

const QString kEntryName = QStringLiteral("keyloft.desktop");

QString userEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           kEntryName;
}

// The entry in effect: the user's own, else the first system-wide one.
QString effectiveEntryPath()
{
    const QString user = userEntryPath();
    if (QFileInfo::exists(user)) return user;
    // This list also contains the writable location, so the loop skips the user's path, already
    // found absent. An empty result means that no entry exists anywhere.
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString& dir : dirs) {
        const QString path = dir + QStringLiteral("/autostart/") + kEntryName;
        if (path != user && QFileInfo::exists(path)) return path;
    }
    return {};
}

// The value of `key` in the [Desktop Entry] group, or empty.
QString entryValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
        } else if (inMainGroup) {
            // A position of 0 (no key) or -1 (no equals sign) is passed over. The first match
            // wins, and only the first equals sign splits the line, so a value may contain more of
            // them.
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
        }
    }
    return {};
}

// One argument of an Exec line: quoted when needed, with the quoting rules of
// the desktop entry format and then the escaping of its string values.
QString quotedArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    // For example, /opt/my $app/keyloft needs quotes for its space. This loop turns $ into \$, and
    // the doubling below makes that \\$, so the file holds "/opt/my \\$app/keyloft". A percent
    // sign is doubled even without quotes, since Exec reads a single one as the start of a field
    // code.
    QString out;
    for (QChar c : argument) {
        if (c == u'%') {
            out += QStringLiteral("%%");
        } else if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    if (needsQuotes) out = u'"' + out + u'"';
    // Must come before the line break, tab and carriage return replacements, or the backslashes
    // they add would be doubled too.
    out.replace(u'\\', QStringLiteral("\\\\"));
    // A raw line break would end the value and start a line of the attacker's choosing.
    out.replace(u'\n', QStringLiteral("\\n"));
    out.replace(u'\t', QStringLiteral("\\t"));
    out.replace(u'\r', QStringLiteral("\\r"));
    return out;
}

// Characters that a desktop entry's string values cannot carry at all.
bool hasUnwritableCharacter(const QString& text)
{
    // Line breaks, tabs and carriage returns pass because quotedArgument writes them as escapes.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') || c.unicode() == 0x7f;
    });
}

std::optional<QString> writeEntry(const QString& path, const QString& contents)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return QCoreApplication::translate("keyloft::XdgAutostart", "Could not create the folder %1.")
            .arg(QFileInfo(path).absolutePath());
    }
    // The data goes to a temporary file that replaces the entry only on commit, so a failure
    // leaves the old entry whole. An error in write also makes commit fail, so checking commit
    // covers both.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return file.errorString();
    file.write(contents.toUtf8());
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

} // namespace

XdgAutostart::XdgAutostart(QString executable) : executable_(std::move(executable)) {}

QString XdgAutostart::execLine() const
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("keyloft"));
    // Canonical paths resolve symbolic links, so a link on the PATH that leads to this executable
    // counts as the same program.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(executable_).canonicalFilePath()) {
        return QStringLiteral("keyloft");
    }
    return quotedArgument(executable_);
}

std::optional<QString> XdgAutostart::setEnabled(bool enabled)
{
    const QString path = userEntryPath();
    if (enabled) {
        if (hasUnwritableCharacter(executable_)) {
            return QCoreApplication::translate("keyloft::XdgAutostart",
                                               "The program's location cannot be written into a login item.");
        }
        // A tray program needs the panel's tray before its icon can appear.
        const QString contents = QStringLiteral("[Desktop Entry]\n"
                                                "Type=Application\n"
                                                "Name=Keyloft\n"
                                                "Comment=Tray password manager\n"
                                                "Exec=%1\n"
                                                "Icon=keyloft\n"
                                                "Terminal=false\n"
                                                "Categories=Utility;Security;\n"
                                                "X-GNOME-Autostart-enabled=true\n"
                                                "X-GNOME-Autostart-Delay=5\n"
                                                "X-KDE-autostart-after=panel\n"
                                                "X-MATE-Autostart-Delay=5\n"
                                                "X-LXQt-Need-Tray=true\n")
                                     .arg(execLine());
        return writeEntry(path, contents);
    }
    // A system-wide entry cannot be removed by the user, only hidden by one of their own.
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.remove()) return file.errorString();
    }
    // Runs after the removal above, so an entry found now is a system-wide one. Checked earlier,
    // it would find the user's own entry and leave a hidden one behind needlessly.
    if (!effectiveEntryPath().isEmpty()) {
        return writeEntry(path, QStringLiteral("[Desktop Entry]\nType=Application\nName=Keyloft\nHidden=true\n"));
    }
    return std::nullopt;
}

bool XdgAutostart::isEnabled() const
{
    const QString path = effectiveEntryPath();
    if (path.isEmpty()) return false;
    // An entry without a Hidden key gives an empty value and so counts as enabled.
    return entryValue(path, QStringLiteral("Hidden")).compare(QStringLiteral("true"), Qt::CaseInsensitive) != 0;
}

} // namespace keyloft
