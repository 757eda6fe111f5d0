#pragma once

#include <QObject>

#include "Keyloft/model/SettingsTab.h"

namespace keyloft {

// The selected tab of the settings window, shared by the shell and the window.
class SettingsSelection : public QObject {
    Q_OBJECT
    Q_PROPERTY(keyloft::SettingsTab tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    explicit SettingsSelection(QObject* parent = nullptr) : QObject(parent) {}

    SettingsTab tab() const { return tab_; }
    void setTab(SettingsTab tab)
    {
        tab_ = tab;
        emit tabChanged();
    }

signals:
    void tabChanged();

private:
    SettingsTab tab_ = SettingsTab::general;
};

} // namespace keyloft
