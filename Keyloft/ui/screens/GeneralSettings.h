/*
 * Holds references to the settings and the vault store, so both must outlive the widget. The
 * constructor builds the sections and connects the signals; after that the private update methods
 * refresh the widgets, while the public actions can be called by code as well as by the buttons.
 */
#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace keyloft {

class AppSettings;
class ChoicePicker;
class ElidedLabel;
class RevealableSecureField;
class VaultStore;
class WarningLabel;

// The settings window's General tab: the database and key file, unlocking and locking from here,
// launch at login and the list's appearance.
class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    GeneralSettings(AppSettings& settings, VaultStore& store, QWidget* parent = nullptr);

    QString passwordStatus() const { return passwordStatus_; }

    void chooseDatabase();
    void chooseKeyFile();
    void removeKeyFile();
    void unlock();
    void lock();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildDatabaseSection();
    QWidget* buildStartupSection();
    QWidget* buildAppearanceSection();
    void updateFiles();
    void updateStatusRow();
    void setPasswordStatus(const QString& status);

    AppSettings& settings_;
    VaultStore& store_;
    // Locked, unlocked or the last unlock failure; written only through setPasswordStatus.
    QString passwordStatus_;

    // Left unset until the constructor's build steps assign them, so no update method may run
    // earlier.
    ElidedLabel* databaseName_;
    ElidedLabel* keyFileName_;
    QPushButton* removeKeyFile_;
    QLabel* statusLabel_;
    QPushButton* lockButton_;
    RevealableSecureField* password_;
    QPushButton* unlockButton_;
    QCheckBox* launchAtLogin_;
    QCheckBox* showGroupNames_;
    ChoicePicker* sortOrder_;
    QGroupBox* errorSection_;
    WarningLabel* error_;
};

} // namespace keyloft
