#pragma once

#include <QWidget>

namespace keyloft {

class AppSettings;
class SecureStore;
class SettingsSelection;
class SettingsView;
class UpdateChecker;
class VaultStore;

// The program's one regular window: "{appName} Settings", fixed in size, created once and then only
// hidden (closing it) and shown again where it was.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(AppSettings& settings, VaultStore& store, SettingsSelection& selection, SecureStore& secureStore,
                   UpdateChecker& updateChecker, QWidget* parent = nullptr);

    SettingsView* view() const { return view_; }
    // Shows it (centred the first time), raised and active.
    void present();

private:
    SettingsView* view_;
    bool placed_ = false;
};

} // namespace keyloft
