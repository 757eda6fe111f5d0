#pragma once

#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;

namespace keyloft {

class AppSettings;
class ElidedLabel;
class RevealableSecureField;
class SecureStore;
class Spinner;
class StoreOperation;
class VaultStore;

// Shown while a database file is known but not open, or the last attempt failed: the master password
// field, the failure message, the saved-password button and "Unlock".
class UnlockView : public QWidget {
    Q_OBJECT

public:
    UnlockView(VaultStore& store, AppSettings& settings, SecureStore& secureStore, QWidget* parent = nullptr);
    ~UnlockView() override;

    QString password() const;
    bool isUnlocking() const { return isUnlocking_; }

    // "Unlock" and Return: one attempt at a time with the typed password (none when empty).
    void submitUnlock();
    void useSavedPassword();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUnlocking(bool unlocking);
    // Ends the attempt under way when `operation` reports, after calling `finished` with its failure.
    void runAttempt(StoreOperation* operation, const std::function<void(const QString&)>& finished);
    void updateFromStore();
    void updateName();
    void followUnlock(StoreOperation* operation);
    void updateUnlockEnabled();
    void updateSavedPasswordButton();

    VaultStore& store_;
    AppSettings& settings_;
    SecureStore& secureStore_;
    bool isUnlocking_ = false;

    QWidget* column_;
    ElidedLabel* name_;
    RevealableSecureField* field_;
    QWidget* failure_;
    QLabel* failureText_;
    QPushButton* savedPassword_;
    QPushButton* unlock_;
    Spinner* spinner_;
};

} // namespace keyloft
