#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace keyloft {

class AppSettings;
class ChoicePicker;
class RevealableSecureField;
class SecureStore;
class VaultStore;

// The settings window's Security tab: the remembered password, the master-password change,
// auto-lock and the clipboard delay.
class SecuritySettings : public QWidget {
    Q_OBJECT

public:
    SecuritySettings(AppSettings& settings, VaultStore& store, SecureStore& secureStore, QWidget* parent = nullptr);

    // Empty when there is no status to show.
    QString changeStatus() const { return m_changeStatus; }
    bool changeFailed() const { return m_changeFailed; }

    void forgetSavedPassword();
    void changePassword();
    static QString mismatchText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildMasterPasswordSection();
    QWidget* buildChangeSection();
    QWidget* buildAutoLockSection();
    QWidget* buildClipboardSection();
    void updateRememberText();
    void updateForgetButton();
    void updateChangeSection();
    void setChangeStatus(const QString& status, bool failed);

    AppSettings& m_settings;
    VaultStore& m_store;
    SecureStore& m_secureStore;
    QString m_changeStatus;
    bool m_changeFailed = false;
    bool m_changePending = false;

    QCheckBox* m_rememberPassword;
    QLabel* m_rememberText;
    QPushButton* m_forget;
    QWidget* m_changeForm;
    QLabel* m_changeUnavailable;
    RevealableSecureField* m_currentPassword;
    RevealableSecureField* m_repeatPassword = nullptr;
    RevealableSecureField* m_newPassword;
    QPushButton* m_changeButton;
    QLabel* m_changeStatusLabel;
    ChoicePicker* m_lockAfter;
    QCheckBox* m_lockOnSleep;
    ChoicePicker* m_clearAfter;
};

} // namespace keyloft
