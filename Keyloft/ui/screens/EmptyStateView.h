#pragma once

#include <optional>

#include <QString>
#include <QWidget>

class QPushButton;

namespace keyloft {

class AppSettings;
class VaultStore;

// Shown while no database file is known: open an existing one or create a new one.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(VaultStore& store, AppSettings& settings, QWidget* parent = nullptr);

    bool showingNewDatabase() const { return m_showingNewDatabase; }

    // The modal open dialog: one existing .kdbx file; its absolute path, or nothing when cancelled.
    static std::optional<QString> chooseDatabaseFile(QWidget* parent);
    // "Open Database…": remember the chosen file and move to the unlock screen.
    void openExistingDatabase();

signals:
    // "Create New…" asks for the new-database page.
    void newDatabaseRequested();

private:
    VaultStore& m_store;
    AppSettings& m_settings;
    bool m_showingNewDatabase = false;
};

} // namespace keyloft
