/*
 * Builds the security page as four group boxes and keeps them in step with the settings, the vault
 * store and the secure store. The constructor runs the build methods before it connects the
 * store's signals, because the update methods use widgets those builders create. Pickers and check
 * boxes write straight to AppSettings and are refreshed from its change signals. The password form
 * instead keeps its input in the fields until the button is clicked, then hands it to VaultStore.
 * The result comes back through a StoreOperation and lands in changeStatus_, which feeds both the
 * label and the public getters.
 */
#include "Keyloft/ui/screens/SecuritySettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/SecureStore.h"
#include "Keyloft/model/StoreOperation.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/controls/BoundCheckBox.h"
#include "Keyloft/ui/controls/ChoicePicker.h"
#include "Keyloft/ui/controls/RevealableSecureField.h"
#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

namespace {
// The label belongs to the parent, so callers may drop the pointer once it is in a layout. Word
// wrap lets a long explanation grow in height instead of forcing the page wider.
QLabel* secondaryText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::callout());
    label->setWordWrap(true);
    Theme::setForeground(label, Theme::Role::secondary);
    return label;
}

} // namespace

SecuritySettings::SecuritySettings(AppSettings& settings, VaultStore& store, SecureStore& secureStore, QWidget* parent)
    : QWidget(parent), settings_(settings), store_(store), secureStore_(secureStore)
{
    setObjectName(QStringLiteral("securitySettings"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addWidget(buildMasterPasswordSection());
    column->addWidget(buildChangeSection());
    column->addWidget(buildAutoLockSection());
    column->addWidget(buildClipboardSection());
    column->addStretch(1);

    // The lock state decides whether the form or the notice is shown, so the section has to follow
    // the store for as long as the page lives, not only when it is built.
    connect(&store_, &VaultStore::stateChanged, this, &SecuritySettings::updateChangeSection);
    connect(&settings_, &AppSettings::keyFileURLChanged, this, &SecuritySettings::updateChangeSection);
    // The signals above report only later changes, so the starting state is applied by hand.
    // Without this call the form and the notice would both be visible at first.
    updateChangeSection();
}

// Two things are tracked apart here: the setting, which drives the check box and the text, and the
// presence of a saved password, which drives the forget button.
QWidget* SecuritySettings::buildMasterPasswordSection()
{
    auto* section = new QGroupBox(tr("Master password"), this);
    auto* layout = new QVBoxLayout(section);
    rememberPassword_ =
        BoundCheckBox::make(tr("Remember master password"), settings_, &AppSettings::rememberPassword,
                            &AppSettings::setRememberPassword, &AppSettings::rememberPasswordChanged, section);
    rememberPassword_->setObjectName(QStringLiteral("rememberPassword"));
    layout->addWidget(rememberPassword_);
    // No biometric gate exists on this desktop, so there is no Touch ID toggle.
    rememberText_ = secondaryText(QString(), section);
    rememberText_->setObjectName(QStringLiteral("rememberPasswordText"));
    layout->addWidget(rememberText_);
    forget_ = new QPushButton(tr("Forget Saved Password"), section);
    forget_->setObjectName(QStringLiteral("forgetSavedPassword"));
    connect(forget_, &QPushButton::clicked, this, &SecuritySettings::forgetSavedPassword);
    auto* forgetRow = new QHBoxLayout;
    forgetRow->addWidget(forget_);
    forgetRow->addStretch(1);
    layout->addLayout(forgetRow);

    // A direct connection is enough for the text, since it reads nothing but the setting that has
    // just changed. The button below depends on what the secure store holds and so has to wait.
    connect(&settings_, &AppSettings::rememberPasswordChanged, this, &SecuritySettings::updateRememberText);
    // The store writes or deletes the saved password in a queued reaction to the same change.
    connect(&settings_, &AppSettings::rememberPasswordChanged, this, &SecuritySettings::updateForgetButton,
            Qt::QueuedConnection);
    updateRememberText();
    // The button starts hidden and showEvent decides on it, so building the page does not look
    // into the secure store.
    forget_->setVisible(false);
    return section;
}

// Creates the form and the notice that takes its place while the database is locked. Both go into
// the same layout, and updateChangeSection picks the one to show.
QWidget* SecuritySettings::buildChangeSection()
{
    auto* section = new QGroupBox(this);
    section->setObjectName(QStringLiteral("changePasswordSection"));
    auto* layout = new QVBoxLayout(section);

    changeForm_ = new QWidget(section);
    auto* form = new QVBoxLayout(changeForm_);
    form->setContentsMargins(0, 0, 0, 0);
    currentPassword_ =
        new RevealableSecureField(tr("Current password"), QStringLiteral("currentPassword"), changeForm_);
    newPassword_ = new RevealableSecureField(tr("New password"), QStringLiteral("newPassword"), changeForm_);
    // One reveal flag for both fields.
    connect(currentPassword_, &RevealableSecureField::isRevealedChanged, newPassword_, [this](bool revealed) {
        // Each pair of fields is connected in both directions, so a change comes back to the field
        // it started from. The comparison ends the round there, because by then both fields agree.
        if (newPassword_->isRevealed() != revealed) newPassword_->setRevealed(revealed);
    });
    connect(newPassword_, &RevealableSecureField::isRevealedChanged, currentPassword_, [this](bool revealed) {
        if (currentPassword_->isRevealed() != revealed) currentPassword_->setRevealed(revealed);
    });
    // The button's enabled state depends on the text of the new password, so it is worked out
    // again after each edit.
    connect(newPassword_, &RevealableSecureField::textChanged, this, &SecuritySettings::updateChangeSection);
    // Typed twice: a typo in a new master password would lock the user out for good.
    repeatPassword_ =
        new RevealableSecureField(tr("Repeat new password"), QStringLiteral("repeatPassword"), changeForm_);
    // The repeat field is linked only to the new one. Revealing the current password therefore
    // reaches it in two steps: from current to new, then from new to repeat.
    connect(newPassword_, &RevealableSecureField::isRevealedChanged, repeatPassword_, [this](bool revealed) {
        if (repeatPassword_->isRevealed() != revealed) repeatPassword_->setRevealed(revealed);
    });
    connect(repeatPassword_, &RevealableSecureField::isRevealedChanged, newPassword_, [this](bool revealed) {
        if (newPassword_->isRevealed() != revealed) newPassword_->setRevealed(revealed);
    });
    // Both fields are watched because the typo may be in either. Comparing the status with
    // mismatchText() leaves other messages, such as a failure reported by the store, in place
    // while the user types.
    for (RevealableSecureField* field : {newPassword_, repeatPassword_})
        connect(field, &RevealableSecureField::textChanged, this, [this] {
            // The message goes once the two agree.
            if (changeStatus_ == mismatchText() && newPassword_->text() == repeatPassword_->text())
                setChangeStatus(QString(), false);
        });
    form->addWidget(currentPassword_);
    form->addWidget(newPassword_);
    form->addWidget(repeatPassword_);

    auto* buttonRow = new QHBoxLayout;
    changeButton_ = new QPushButton(tr("Change Password"), changeForm_);
    changeButton_->setObjectName(QStringLiteral("changePassword"));
    connect(changeButton_, &QPushButton::clicked, this, &SecuritySettings::changePassword);
    buttonRow->addWidget(changeButton_);
    changeStatusLabel_ = new QLabel(changeForm_);
    changeStatusLabel_->setObjectName(QStringLiteral("changeStatus"));
    changeStatusLabel_->setFont(Theme::callout());
    changeStatusLabel_->setWordWrap(true);
    // Failure messages from the store are shown here too. Plain text keeps characters such as <
    // and & in them from being read as markup.
    changeStatusLabel_->setTextFormat(Qt::PlainText);
    changeStatusLabel_->setVisible(false);
    buttonRow->addWidget(changeStatusLabel_, 1);
    form->addLayout(buttonRow);
    form->addWidget(secondaryText(tr("Changing this rewrites the database with a new key. Keep a backup until you "
                                     "have opened it again with the new password."),
                                  changeForm_));
    layout->addWidget(changeForm_);

    changeUnavailable_ = secondaryText(tr("Unlock the database to change its master password."), section);
    changeUnavailable_->setObjectName(QStringLiteral("changeUnavailable"));
    layout->addWidget(changeUnavailable_);
    return section;
}

// The stored timeout and the picker are kept equal in both directions: a choice goes to the
// settings, and a change made elsewhere comes back through the settings' signal.
QWidget* SecuritySettings::buildAutoLockSection()
{
    auto* section = new QGroupBox(tr("Auto-lock"), this);
    auto* form = new QFormLayout(section);
    // The numbers are minutes, so "1 hour" is 60, and 0 stands for never locking. They are passed
    // to the settings unchanged and must keep the unit that lockTimeoutMinutes uses.
    lockAfter_ = new ChoicePicker(tr("Lock after"),
                                  {{tr("1 minute"), 1},
                                   {tr("5 minutes"), 5},
                                   {tr("15 minutes"), 15},
                                   {tr("30 minutes"), 30},
                                   {tr("1 hour"), 60},
                                   {tr("Never"), 0}},
                                  section);
    lockAfter_->setObjectName(QStringLiteral("lockAfter"));
    // The stored value is loaded before valueChosen is connected, so filling the picker cannot
    // write anything back to the settings.
    lockAfter_->setValue(settings_.lockTimeoutMinutes());
    connect(lockAfter_, &ChoicePicker::valueChosen, this,
            [this](int value) { settings_.setLockTimeoutMinutes(value); });
    connect(&settings_, &AppSettings::lockTimeoutMinutesChanged, this,
            [this] { lockAfter_->setValue(settings_.lockTimeoutMinutes()); });
    form->addRow(tr("Lock after"), lockAfter_);
    lockOnSleep_ = BoundCheckBox::make(tr("Lock when the computer sleeps"), settings_, &AppSettings::lockOnSleep,
                                       &AppSettings::setLockOnSleep, &AppSettings::lockOnSleepChanged, section);
    lockOnSleep_->setObjectName(QStringLiteral("lockOnSleep"));
    form->addRow(lockOnSleep_);
    return section;
}

QWidget* SecuritySettings::buildClipboardSection()
{
    auto* section = new QGroupBox(tr("Clipboard"), this);
    auto* form = new QFormLayout(section);
    // These numbers are seconds, unlike those of the lock picker: "1 minute" is 60 here and 1
    // there. Again 0 stands for never.
    clearAfter_ = new ChoicePicker(tr("Clear copied passwords after"),
                                   {{tr("10 seconds"), 10},
                                    {tr("30 seconds"), 30},
                                    {tr("1 minute"), 60},
                                    {tr("2 minutes"), 120},
                                    {tr("Never"), 0}},
                                   section);
    clearAfter_->setObjectName(QStringLiteral("clipboardClearSeconds"));
    clearAfter_->setValue(settings_.clipboardClearSeconds());
    connect(clearAfter_, &ChoicePicker::valueChosen, this,
            [this](int value) { settings_.setClipboardClearSeconds(value); });
    connect(&settings_, &AppSettings::clipboardClearSecondsChanged, this,
            [this] { clearAfter_->setValue(settings_.clipboardClearSeconds()); });
    form->addRow(tr("Clear copied passwords after"), clearAfter_);
    form->addRow(secondaryText(
        tr("Copied passwords are marked confidential so clipboard managers and other devices ignore them."), section));
    return section;
}

// Only the setting is consulted, so the text describes what the user chose, whether or not a
// password is stored at this moment.
void SecuritySettings::updateRememberText()
{
    rememberText_->setText(settings_.rememberPassword()
                               ? tr("The password is stored in your keyring. Anyone who can unlock this computer "
                                    "can open the database.")
                               : tr("You will be asked for the master password each time."));
}

// The text serves both as the message and as the mark by which the field handlers recognise it in
// changeStatus_. Wording the message separately at either place would stop it from disappearing
// once the fields agree.
QString SecuritySettings::mismatchText()
{
    return tr("The new passwords do not match.");
}

// Asks the secure store itself rather than the rememberPassword setting, because a saved password
// can outlast the setting, for example when its deletion failed.
void SecuritySettings::updateForgetButton()
{
    forget_->setVisible(secureStore_.savedPasswordExists());
}

// Runs on changes of the vault state, of the key file and of the new password's text. The form and
// the notice get opposite visibility, so exactly one of them is offered.
void SecuritySettings::updateChangeSection()
{
    const bool unlocked = store_.state().kind == VaultStore::State::Kind::unlocked;
    changeForm_->setVisible(unlocked);
    changeUnavailable_->setVisible(!unlocked);
    changeButton_->setEnabled(!newPassword_->text().isEmpty() || !settings_.keyFileURL().isEmpty());
}

// The one place that changes the status, so the two members and the label cannot drift apart. An
// empty status hides the label, and the accessible name repeats the text for screen readers.
void SecuritySettings::setChangeStatus(const QString& status, bool failed)
{
    changeStatus_ = status;
    changeFailed_ = failed;
    changeStatusLabel_->setText(status);
    changeStatusLabel_->setAccessibleName(status);
    changeStatusLabel_->setVisible(!status.isEmpty());
    Theme::setForeground(changeStatusLabel_, failed ? Theme::Role::red : Theme::Role::secondary);
}

// A password may have been saved or deleted while the page was hidden, so the forget button is
// decided afresh each time the page is shown.
void SecuritySettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateForgetButton();
}

void SecuritySettings::forgetSavedPassword()
{
    try {
        secureStore_.deletePassword();
    } catch (const SecureStore::StoreError&) {
        // Forgetting is best effort: the setting below still turns remembering off.
    }
    settings_.setRememberPassword(false);
    // Called directly so that the button shows the outcome of the deletion at once, without
    // waiting for the queued connection. If the deletion failed and the password is still there,
    // the button stays.
    updateForgetButton();
}

void SecuritySettings::changePassword()
{
    // Keeps the old message but drops its failed flag, so an earlier error turns from red to the
    // secondary colour until this attempt has its own result.
    setChangeStatus(changeStatus_, false);
    const QString current = currentPassword_->text();
    const QString replacement = newPassword_->text();
    if (current.isEmpty() || replacement.isEmpty()) return;
    // Compared before the store is asked, so a mismatch such as "abc" and "abd" never starts a
    // rewrite of the database. The fields keep their text for correction.
    if (replacement != repeatPassword_->text()) {
        setChangeStatus(mismatchText(), true);
        return;
    }
    StoreOperation* changing = store_.changeMasterPassword(current, replacement);
    // The store reports later, when the work is done. Passing this as the context drops the
    // connection if the page is destroyed before then.
    connect(changing, &StoreOperation::finished, this, [this](const QString& failure) {
        // An empty failure means success. On a real failure the three fields stay filled, so the
        // user can correct one of them and try again.
        if (!failure.isEmpty()) {
            setChangeStatus(failure, true);
            return;
        }
        // The passwords leave the fields only once the change has succeeded. Emptying newPassword_
        // also runs updateChangeSection through textChanged, which brings the button's state up to
        // date.
        currentPassword_->setText(QString());
        newPassword_->setText(QString());
        repeatPassword_->setText(QString());
        setChangeStatus(tr("Master password changed."), false);
    });
}

} // namespace keyloft
