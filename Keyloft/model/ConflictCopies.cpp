#include "model/ConflictCopies.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace keyloft {

bool ConflictCopies::isCopyOf(const QString& candidate, const QString& original)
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
    for (const QString& pattern : patterns) {
        if (QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(candidate).hasMatch()) return true;
    }
    return false;
}

QStringList ConflictCopies::of(const QString& databasePath)
{
    const QFileInfo database(databasePath);
    const QDir folder = database.absoluteDir();
    QStringList copies;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (isCopyOf(name, database.fileName())) copies << folder.absoluteFilePath(name);
    }
    return copies;
}

} // namespace keyloft
