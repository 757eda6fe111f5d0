#pragma once

#include <QWidget>

class QTabWidget;

namespace keyloft {

class SettingsSelection;

// The settings window's content: four tabs (General, Security, Updates, About), 520 × 520, whose
// selection follows the shared SettingsSelection both ways.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(SettingsSelection& selection, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }

private:
    SettingsSelection& m_selection;
    QTabWidget* m_tabs;
};

} // namespace keyloft
