#pragma once

#include <QGroupBox>

class QKeySequenceEdit;
class QLabel;
class QPushButton;

namespace keyloft {

class AppSettings;

// The General tab's keyboard section: the key that opens the panel from anywhere (or none), what
// became of registering it, and the command a desktop's own keyboard settings can run instead.
class GlobalShortcutSection : public QGroupBox {
    Q_OBJECT

public:
    GlobalShortcutSection(AppSettings& settings, QWidget* parent = nullptr);

    // The line that explains binding the command.
    static QString commandHint();

private:
    void showSettings();

    AppSettings& settings_;
    QKeySequenceEdit* field_;
    QPushButton* off_;
    QLabel* status_;
};

} // namespace keyloft
