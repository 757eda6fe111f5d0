#pragma once

#include <optional>

#include <QString>
#include <QWidget>

class QPushButton;

namespace keyloft {

class AppSettings;
class PageStack;
class VaultStore;

// Shown while no database file is known: open an existing one or create a new one.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(VaultStore& store, AppSettings& settings, QWidget* parent = nullptr);

    bool showingNewDatabase() const { return showingNewDatabase_; }
    // "Create New…": the new-database sheet in place of this screen's content, until it closes.
    void showNewDatabase();
    // The sheet on screen, if any.
    QWidget* sheet() const;

    // "Open Database…": remember the chosen file and move to the unlock screen.
    void openExistingDatabase();

private:
    VaultStore& store_;
    AppSettings& settings_;
    PageStack* stack_;
    bool showingNewDatabase_ = false;
};

} // namespace keyloft
