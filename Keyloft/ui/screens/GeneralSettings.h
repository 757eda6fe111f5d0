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

    QString passwordStatus() const { return m_passwordStatus; }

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

    AppSettings& m_settings;
    VaultStore& m_store;
    QString m_passwordStatus;

    ElidedLabel* m_databaseName;
    ElidedLabel* m_keyFileName;
    QPushButton* m_removeKeyFile;
    QLabel* m_statusLabel;
    QPushButton* m_lockButton;
    RevealableSecureField* m_password;
    QPushButton* m_unlockButton;
    QCheckBox* m_launchAtLogin;
    QCheckBox* m_showGroupNames;
    ChoicePicker* m_sortOrder;
    QGroupBox* m_errorSection;
    WarningLabel* m_error;
};

} // namespace keyloft
