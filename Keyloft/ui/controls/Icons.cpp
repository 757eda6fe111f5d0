/*
 * Turns symbol names into icons, from the desktop's icon theme where that is allowed and possible,
 * else from an SVG in the program's resources. symbol() looks the name up in a fixed table and
 * falls back to bundled(), which loads the SVG through a cache and hands it to a SymbolIconEngine
 * for tinting. The tray and application icons skip both steps and load their own resource files.
 * Each path that reads a resource registers the resources first.
 */
#include "Keyloft/ui/controls/Icons.h"

#include <QFile>
#include <QHash>

#include "Keyloft/ui/controls/SymbolIconEngine.h"

// The bundled pictures live in a static library, whose resource initializer the linker would drop.
static void initKeyloftResources()
{
    // The macro declares an external function, so it has to expand at global scope; inside
    // namespace keyloft the link would fail.
    Q_INIT_RESOURCE(keyloft);
}

namespace keyloft {

namespace {
const QHash<QString, QString>& themeNames()
{
    // Several symbols may share a theme name: both filter circles give "view-filter", so a theme
    // icon looks the same for either.
    static const QHash<QString, QString> names{
        {QStringLiteral("eye"), QStringLiteral("view-visible")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-hidden")},
        {QStringLiteral("lock.rectangle.stack"), QStringLiteral("dialog-password")},
        {QStringLiteral("lock.fill"), QStringLiteral("object-locked")},
        {QStringLiteral("lock"), QStringLiteral("system-lock-screen")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("touchid"), QStringLiteral("fingerprint")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("view-filter")},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral("view-filter")},
        {QStringLiteral("tray"), QStringLiteral("mail-folder-inbox")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("view-sort")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("person"), QStringLiteral("user-identity")},
        {QStringLiteral("safari"), QStringLiteral("internet-web-browser")},
        {QStringLiteral("paperclip"), QStringLiteral("mail-attachment")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("document-open")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("download")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("tools-wizard")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
    };
    return names;
}

void ensureResources()
{
    // A local static runs the lambda on the first call only; later calls cost just the check.
    static const bool initialized = [] {
        initKeyloftResources();
        return true;
    }();
    Q_UNUSED(initialized);
}

QByteArray symbolData(const QString& symbol)
{
    ensureResources();
    static QHash<QString, QByteArray> cache;
    auto found = cache.constFind(symbol);
    if (found != cache.constEnd()) return *found;
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(symbol));
    // A missing file yields empty data, which is cached like a found one, so an unknown name is
    // looked for only once and bundled() can test for emptiness.
    QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(symbol, data);
    return data;
}
} // namespace

QString Icons::freedesktopName(const QString& symbol)
{
    return themeNames().value(symbol);
}

QIcon Icons::symbol(const QString& symbol, const QColor& color, bool allowTheme)
{
    if (allowTheme) {
        const QString name = freedesktopName(symbol);
        // The theme has to be asked first, since fromTheme() gives a null icon for a name it
        // lacks. The colour is not used on this path.
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    return bundled(symbol, color);
}

QIcon Icons::bundled(const QString& symbol, const QColor& color)
{
    QByteArray data = symbolData(symbol);
    if (data.isEmpty()) return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(std::move(data), color));
}

QIcon Icons::trayIcon(bool unlocked)
{
    ensureResources();
    return QIcon(unlocked ? QStringLiteral(":/MenuIconOpen.svg") : QStringLiteral(":/MenuIcon.svg"));
}

QIcon Icons::applicationIcon()
{
    ensureResources();
    return QIcon(QStringLiteral(":/keyloft.svg"));
}

} // namespace keyloft
