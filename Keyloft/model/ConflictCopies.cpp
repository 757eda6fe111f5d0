#include "Keyloft/model/ConflictCopies.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace keyloft {

namespace {

// The names sync clients give their copies of the file named `original`.
std::vector<QRegularExpression> copyNames(const QString& original)
{
    // NAME is everything before the last dot; a name without one has no extension.
    const qsizetype dot = original.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString name = QRegularExpression::escape(hasExtension ? original.left(dot) : original);
    const QString extension = hasExtension ? QRegularExpression::escape(original.mid(dot)) : QString();
    const QString date = QStringLiteral("\\d{4}-\\d{2}-\\d{2}");
    const QString patterns[] = {
        name + QStringLiteral("\\.sync-conflict-\\d{8}-\\d{6}-[A-Z2-7]{7}") + extension,
        name + QStringLiteral(" \\(conflicted copy ") + date + QStringLiteral(" \\d{6}\\)") + extension,
        name + QStringLiteral(" \\([^()/]+'s conflicted copy ") + date + QStringLiteral("\\)") + extension,
    };
    std::vector<QRegularExpression> out;
    for (const QString& pattern : patterns)
        out.emplace_back(QRegularExpression::anchoredPattern(pattern));
    return out;
}

bool matchesAny(const std::vector<QRegularExpression>& names, const QString& candidate)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const QRegularExpression& name) { return name.match(candidate).hasMatch(); });
}

} // namespace

bool ConflictCopies::isCopyOf(const QString& candidate, const QString& original)
{
    return matchesAny(copyNames(original), candidate);
}

QStringList ConflictCopies::of(const QString& databasePath)
{
    const QFileInfo database(databasePath);
    const QDir folder = database.absoluteDir();
    QStringList copies;
    // Made once for the whole folder, which a sync client may fill with thousands of files.
    const std::vector<QRegularExpression> copyNamesOfDatabase = copyNames(database.fileName());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (matchesAny(copyNamesOfDatabase, name)) copies << folder.absoluteFilePath(name);
    }
    return copies;
}

} // namespace keyloft
