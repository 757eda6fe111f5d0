#pragma once

#include <QWidget>

namespace keyloft {

class SettingsSelection;
class SettingsView;

// The program's one regular window: "{appName} Settings", fixed in size, created once and then only
// hidden (closing it) and shown again where it was.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(SettingsSelection& selection, QWidget* parent = nullptr);

    SettingsView* view() const { return m_view; }
    // Shows it (centred the first time), raised and active.
    void present();

private:
    SettingsView* m_view;
    bool m_placed = false;
};

} // namespace keyloft
