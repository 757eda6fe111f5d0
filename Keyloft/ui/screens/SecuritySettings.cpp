#include "ui/screens/SecuritySettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/SecureStore.h"
#include "model/VaultStore.h"
#include "ui/controls/BoundCheckBox.h"
#include "ui/controls/ChoicePicker.h"
#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/Theme.h"

namespace keyloft {

namespace {
QLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::callout());
    label->setWordWrap(true);
    Theme::setForeground(label, Theme::Role::secondary);
    return label;
}

} // namespace

SecuritySettings::SecuritySettings(AppSettings& settings, VaultStore& store, SecureStore& secureStore,
                                   QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_secureStore(secureStore) {
    setObjectName(QStringLiteral("securitySettings"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addWidget(buildMasterPasswordSection());
    column->addWidget(buildChangeSection());
    column->addWidget(buildAutoLockSection());
    column->addWidget(buildClipboardSection());
    column->addStretch(1);

    connect(&m_store, &VaultStore::stateChanged, this, &SecuritySettings::updateChangeSection);
    connect(&m_settings, &AppSettings::keyFileURLChanged, this, &SecuritySettings::updateChangeSection);
    connect(&m_store, &VaultStore::passwordChangeFinished, this, [this](const QString& failure) {
        if (!m_changePending)
            return;
        m_changePending = false;
        if (!failure.isEmpty()) {
            setChangeStatus(failure, true);
            return;
        }
        m_currentPassword->setText(QString());
        m_newPassword->setText(QString());
        m_repeatPassword->setText(QString());
        setChangeStatus(tr("Master password changed."), false);
    });
    updateChangeSection();
}

QWidget* SecuritySettings::buildMasterPasswordSection() {
    auto* section = new QGroupBox(tr("Master password"), this);
    auto* layout = new QVBoxLayout(section);
    m_rememberPassword = BoundCheckBox::make(tr("Remember master password"), m_settings, &AppSettings::rememberPassword,
                                       &AppSettings::setRememberPassword, &AppSettings::rememberPasswordChanged,
                                       section);
    m_rememberPassword->setObjectName(QStringLiteral("rememberPassword"));
    layout->addWidget(m_rememberPassword);
    // No biometric gate exists on this desktop, so there is no Touch ID toggle.
    m_rememberText = secondaryText(QString(), section);
    m_rememberText->setObjectName(QStringLiteral("rememberPasswordText"));
    layout->addWidget(m_rememberText);
    m_forget = new QPushButton(tr("Forget Saved Password"), section);
    m_forget->setObjectName(QStringLiteral("forgetSavedPassword"));
    connect(m_forget, &QPushButton::clicked, this, &SecuritySettings::forgetSavedPassword);
    auto* forgetRow = new QHBoxLayout;
    forgetRow->addWidget(m_forget);
    forgetRow->addStretch(1);
    layout->addLayout(forgetRow);

    connect(&m_settings, &AppSettings::rememberPasswordChanged, this, &SecuritySettings::updateRememberText);
    // The store writes or deletes the saved password in a queued reaction to the same change.
    connect(&m_settings, &AppSettings::rememberPasswordChanged, this, &SecuritySettings::updateForgetButton,
            Qt::QueuedConnection);
    updateRememberText();
    m_forget->setVisible(false);
    return section;
}

QWidget* SecuritySettings::buildChangeSection() {
    auto* section = new QGroupBox(this);
    section->setObjectName(QStringLiteral("changePasswordSection"));
    auto* layout = new QVBoxLayout(section);

    m_changeForm = new QWidget(section);
    auto* form = new QVBoxLayout(m_changeForm);
    form->setContentsMargins(0, 0, 0, 0);
    m_currentPassword = new RevealableSecureField(tr("Current password"), QStringLiteral("currentPassword"), m_changeForm);
    m_newPassword = new RevealableSecureField(tr("New password"), QStringLiteral("newPassword"), m_changeForm);
    // One reveal flag for both fields.
    connect(m_currentPassword, &RevealableSecureField::isRevealedChanged, m_newPassword,
            [this](bool revealed) {
                if (m_newPassword->isRevealed() != revealed)
                    m_newPassword->setRevealed(revealed);
            });
    connect(m_newPassword, &RevealableSecureField::isRevealedChanged, m_currentPassword,
            [this](bool revealed) {
                if (m_currentPassword->isRevealed() != revealed)
                    m_currentPassword->setRevealed(revealed);
            });
    connect(m_newPassword, &RevealableSecureField::textChanged, this, &SecuritySettings::updateChangeSection);
    // Typed twice: a typo in a new master password would lock the user out for good.
    m_repeatPassword =
        new RevealableSecureField(tr("Repeat new password"), QStringLiteral("repeatPassword"), m_changeForm);
    connect(m_newPassword, &RevealableSecureField::isRevealedChanged, m_repeatPassword, [this](bool revealed) {
        if (m_repeatPassword->isRevealed() != revealed)
            m_repeatPassword->setRevealed(revealed);
    });
    connect(m_repeatPassword, &RevealableSecureField::isRevealedChanged, m_newPassword, [this](bool revealed) {
        if (m_newPassword->isRevealed() != revealed)
            m_newPassword->setRevealed(revealed);
    });
    for (RevealableSecureField* field : {m_newPassword, m_repeatPassword})
        connect(field, &RevealableSecureField::textChanged, this, [this] {
            // The message goes once the two agree.
            if (m_changeStatus == mismatchText() && m_newPassword->text() == m_repeatPassword->text())
                setChangeStatus(QString(), false);
        });
    form->addWidget(m_currentPassword);
    form->addWidget(m_newPassword);
    form->addWidget(m_repeatPassword);

    auto* buttonRow = new QHBoxLayout;
    m_changeButton = new QPushButton(tr("Change Password"), m_changeForm);
    m_changeButton->setObjectName(QStringLiteral("changePassword"));
    connect(m_changeButton, &QPushButton::clicked, this, &SecuritySettings::changePassword);
    buttonRow->addWidget(m_changeButton);
    m_changeStatusLabel = new QLabel(m_changeForm);
    m_changeStatusLabel->setObjectName(QStringLiteral("changeStatus"));
    m_changeStatusLabel->setFont(Theme::callout());
    m_changeStatusLabel->setWordWrap(true);
    m_changeStatusLabel->setTextFormat(Qt::PlainText);
    m_changeStatusLabel->setVisible(false);
    buttonRow->addWidget(m_changeStatusLabel, 1);
    form->addLayout(buttonRow);
    form->addWidget(secondaryText(tr("Changing this rewrites the database with a new key. Keep a backup until you "
                                     "have opened it again with the new password."),
                                  m_changeForm));
    layout->addWidget(m_changeForm);

    m_changeUnavailable = secondaryText(tr("Unlock the database to change its master password."), section);
    m_changeUnavailable->setObjectName(QStringLiteral("changeUnavailable"));
    layout->addWidget(m_changeUnavailable);
    return section;
}

QWidget* SecuritySettings::buildAutoLockSection() {
    auto* section = new QGroupBox(tr("Auto-lock"), this);
    auto* form = new QFormLayout(section);
    m_lockAfter = new ChoicePicker(tr("Lock after"),
                                   {{tr("1 minute"), 1},
                                    {tr("5 minutes"), 5},
                                    {tr("15 minutes"), 15},
                                    {tr("30 minutes"), 30},
                                    {tr("1 hour"), 60},
                                    {tr("Never"), 0}},
                                   section);
    m_lockAfter->setObjectName(QStringLiteral("lockAfter"));
    m_lockAfter->setValue(m_settings.lockTimeoutMinutes());
    connect(m_lockAfter, &ChoicePicker::valueChosen, this, [this](int value) { m_settings.setLockTimeoutMinutes(value); });
    connect(&m_settings, &AppSettings::lockTimeoutMinutesChanged, this,
            [this] { m_lockAfter->setValue(m_settings.lockTimeoutMinutes()); });
    form->addRow(tr("Lock after"), m_lockAfter);
    m_lockOnSleep = BoundCheckBox::make(tr("Lock when the computer sleeps"), m_settings, &AppSettings::lockOnSleep,
                                  &AppSettings::setLockOnSleep, &AppSettings::lockOnSleepChanged, section);
    m_lockOnSleep->setObjectName(QStringLiteral("lockOnSleep"));
    form->addRow(m_lockOnSleep);
    return section;
}

QWidget* SecuritySettings::buildClipboardSection() {
    auto* section = new QGroupBox(tr("Clipboard"), this);
    auto* form = new QFormLayout(section);
    m_clearAfter = new ChoicePicker(tr("Clear copied passwords after"),
                                    {{tr("10 seconds"), 10},
                                     {tr("30 seconds"), 30},
                                     {tr("1 minute"), 60},
                                     {tr("2 minutes"), 120},
                                     {tr("Never"), 0}},
                                    section);
    m_clearAfter->setObjectName(QStringLiteral("clipboardClearSeconds"));
    m_clearAfter->setValue(m_settings.clipboardClearSeconds());
    connect(m_clearAfter, &ChoicePicker::valueChosen, this,
            [this](int value) { m_settings.setClipboardClearSeconds(value); });
    connect(&m_settings, &AppSettings::clipboardClearSecondsChanged, this,
            [this] { m_clearAfter->setValue(m_settings.clipboardClearSeconds()); });
    form->addRow(tr("Clear copied passwords after"), m_clearAfter);
    form->addRow(secondaryText(
        tr("Copied passwords are marked confidential so clipboard managers and other devices ignore them."), section));
    return section;
}

void SecuritySettings::updateRememberText() {
    m_rememberText->setText(m_settings.rememberPassword()
                                ? tr("The password is stored in your keyring. Anyone who can unlock this computer "
                                     "can open the database.")
                                : tr("You will be asked for the master password each time."));
}

QString SecuritySettings::mismatchText() {
    return tr("The new passwords do not match.");
}

void SecuritySettings::updateForgetButton() {
    m_forget->setVisible(m_secureStore.savedPasswordExists());
}

void SecuritySettings::updateChangeSection() {
    const bool unlocked = m_store.state().kind == VaultStore::State::Kind::unlocked;
    m_changeForm->setVisible(unlocked);
    m_changeUnavailable->setVisible(!unlocked);
    m_changeButton->setEnabled(!m_newPassword->text().isEmpty() || !m_settings.keyFileURL().isEmpty());
}

void SecuritySettings::setChangeStatus(const QString& status, bool failed) {
    m_changeStatus = status;
    m_changeFailed = failed;
    m_changeStatusLabel->setText(status);
    m_changeStatusLabel->setAccessibleName(status);
    m_changeStatusLabel->setVisible(!status.isEmpty());
    Theme::setForeground(m_changeStatusLabel, failed ? Theme::Role::red : Theme::Role::secondary);
}

void SecuritySettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateForgetButton();
}

void SecuritySettings::forgetSavedPassword() {
    try {
        m_secureStore.deletePassword();
    } catch (const SecureStore::StoreError&) {
        // Forgetting is best effort: the setting below still turns remembering off.
    }
    m_settings.setRememberPassword(false);
    updateForgetButton();
}

void SecuritySettings::changePassword() {
    setChangeStatus(m_changeStatus, false);
    const QString current = m_currentPassword->text();
    const QString replacement = m_newPassword->text();
    if (current.isEmpty() || replacement.isEmpty())
        return;
    if (replacement != m_repeatPassword->text()) {
        setChangeStatus(mismatchText(), true);
        return;
    }
    m_changePending = true;
    m_store.changeMasterPassword(current, replacement);
}

} // namespace keyloft
