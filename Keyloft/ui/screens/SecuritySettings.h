/*
 * Declares a page that edits the settings directly and leaves password work to the stores it
 * refers to. During construction the build methods fill the widget pointers, which the update
 * methods then rely on.
 */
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
    QString changeStatus() const { return changeStatus_; }
    // Belongs to the current changeStatus(): true after a mismatch or a failure from the store,
    // false again as soon as the next attempt begins.
    bool changeFailed() const { return changeFailed_; }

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

    // Held by reference and not owned, so all three objects must outlive this page.
    AppSettings& settings_;
    VaultStore& store_;
    SecureStore& secureStore_;
    // Written only through setChangeStatus, together with changeFailed_, so that the label always
    // matches.
    QString changeStatus_;
    bool changeFailed_ = false;

    QCheckBox* rememberPassword_;
    QLabel* rememberText_;
    QPushButton* forget_;
    QWidget* changeForm_;
    QLabel* changeUnavailable_;
    RevealableSecureField* currentPassword_;
    RevealableSecureField* repeatPassword_ = nullptr;
    RevealableSecureField* newPassword_;
    QPushButton* changeButton_;
    QLabel* changeStatusLabel_;
    ChoicePicker* lockAfter_;
    QCheckBox* lockOnSleep_;
    ChoicePicker* clearAfter_;
};

} // namespace keyloft
