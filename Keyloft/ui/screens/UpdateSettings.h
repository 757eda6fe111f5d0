#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace keyloft {

class AppSettings;
class UpdateChecker;

// The settings window's Updates tab: automatic checks and downloads, the running version, and a
// check on request with the checker's status line.
class UpdateSettings : public QWidget {
    Q_OBJECT

public:
    UpdateSettings(AppSettings& settings, UpdateChecker& checker, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateControls();

    AppSettings& settings_;
    UpdateChecker& checker_;
    QCheckBox* automaticallyChecks_;
    QCheckBox* automaticUpdates_;
    QLabel* status_;
};

} // namespace keyloft
