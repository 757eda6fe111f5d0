#pragma once

#include <optional>

#include <QCoreApplication>
#include <QString>

class QWidget;

namespace keyloft {

// The file dialogs of the panel and the settings window. Each runs modally over `parent`'s window;
// a panel that would close on losing the focus is told to stay meanwhile.
class FileChooser {
    Q_DECLARE_TR_FUNCTIONS(keyloft::FileChooser)

public:
    // An existing .kdbx file, as an absolute path; nothing when cancelled or anything else is chosen.
    static std::optional<QString> databaseToOpen(QWidget* parent);
    // Any existing file; nothing when cancelled.
    static std::optional<QString> keyFile(QWidget* parent);
    // Where to save a new database, suggesting `fileName` in the documents folder.
    static std::optional<QString> newDatabaseLocation(QWidget* parent, const QString& fileName);
};

} // namespace keyloft
