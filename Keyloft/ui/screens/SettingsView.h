#pragma once

#include <QWidget>

class QTabWidget;

namespace keyloft {

class AppSettings;
class SecureStore;
class SettingsSelection;
class UpdateChecker;
class VaultStore;

// The settings window's content: the tabs General, Security, Updates and About, 520 × 520, whose
// selection follows the shared SettingsSelection both ways.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    SettingsView(AppSettings& settings, VaultStore& store, SettingsSelection& selection, SecureStore& secureStore,
                 UpdateChecker& checker, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }

private:
    SettingsSelection& selection_;
    QTabWidget* tabs_;
};

} // namespace keyloft
