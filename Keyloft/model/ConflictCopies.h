#pragma once

#include <QString>
#include <QStringList>

namespace keyloft {

// The copies that sync clients keep aside when two devices changed the same file before they
// caught up. Only the names the clients really make are recognised, never a looser pattern:
//   Syncthing:           NAME.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.EXT
//   Nextcloud, ownCloud: NAME (conflicted copy YYYY-MM-DD HHMMSS).EXT
//   Dropbox:             NAME (HOST's conflicted copy YYYY-MM-DD).EXT
class ConflictCopies {
public:
    // Whether `candidate` (a file name) is a conflict copy of the file named `original`.
    static bool isCopyOf(const QString& candidate, const QString& original);
    // The conflict copies of `databasePath` in its folder, as absolute paths, oldest name first.
    static QStringList of(const QString& databasePath);
};

} // namespace keyloft
