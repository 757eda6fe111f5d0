/*
 * Builds the General tab from form sections and keeps it in step with two shared objects, the
 * settings and the vault store. User actions go out as calls on those objects; their change
 * signals come back to updateFiles, updateStatusRow and the error lambda, which redraw from the
 * current values rather than from what was clicked. The status text works differently:
 * setPasswordStatus sets it at construction, on show and after locking or unlocking, because it
 * may hold a failure message. Failures from choosing a file go into the settings' last error and
 * appear in the box at the bottom.
 */
#include "Keyloft/ui/screens/GeneralSettings.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/StoreOperation.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/controls/BoundCheckBox.h"
#include "Keyloft/ui/controls/ChoicePicker.h"
#include "Keyloft/ui/controls/ElidedLabel.h"
#include "Keyloft/ui/controls/FileChooser.h"
#include "Keyloft/ui/controls/RevealableSecureField.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/controls/WarningLabel.h"
#include "Keyloft/ui/screens/EmptyStateView.h"
#include "Keyloft/ui/screens/GlobalShortcutSection.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "Keyloft/ui/screens/NewDatabaseView.h"

namespace keyloft {

namespace {
ElidedLabel* fileNameLabel(QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFont(Theme::callout());
    Theme::setForeground(label, Theme::Role::secondary);
    return label;
}

QString fileName(const QUrl& url, const QString& none)
{
    return url.isEmpty() ? none : QFileInfo(url.toLocalFile()).fileName();
}

std::vector<std::pair<QString, int>> sortChoices()
{
    std::vector<std::pair<QString, int>> choices;
    // The picker works with plain ints, so each order goes in as its enum value;
    // buildAppearanceSection casts the same way in both directions.
    for (kdbx::KDBXSortOrder order :
         {kdbx::KDBXSortOrder::title, kdbx::KDBXSortOrder::created, kdbx::KDBXSortOrder::modified})
        choices.emplace_back(MenuView::sortTitle(order), static_cast<int>(order));
    return choices;
}
} // namespace

GeneralSettings::GeneralSettings(AppSettings& settings, VaultStore& store, QWidget* parent)
    : QWidget(parent), settings_(settings), store_(store)
{
    setObjectName(QStringLiteral("generalSettings"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addWidget(buildDatabaseSection());
    column->addWidget(buildStartupSection());
    column->addWidget(new GlobalShortcutSection(settings_, this));
    column->addWidget(buildAppearanceSection());

    errorSection_ = new QGroupBox(this);
    auto* errorLayout = new QVBoxLayout(errorSection_);
    error_ = new WarningLabel(errorSection_);
    error_->setObjectName(QStringLiteral("settingsError"));
    errorLayout->addWidget(error_);
    column->addWidget(errorSection_);
    column->addStretch(1);

    // Run once directly as well as on the signal, so an error stored before the tab was built
    // shows too. An empty message hides the whole box, not just its label.
    const auto showError = [this] {
        error_->setText(settings_.lastError());
        errorSection_->setVisible(!settings_.lastError().isEmpty());
    };
    connect(&settings_, &AppSettings::lastErrorChanged, this, showError);
    showError();

    connect(&settings_, &AppSettings::databaseURLChanged, this, &GeneralSettings::updateFiles);
    connect(&settings_, &AppSettings::keyFileURLChanged, this, &GeneralSettings::updateFiles);
    connect(&store_, &VaultStore::stateChanged, this, &GeneralSettings::updateStatusRow);
    // The update methods use widgets whose pointers have no initial value, so this must come after
    // the sections are built. It also runs updateStatusRow, which leaves only the status text to
    // set.
    updateFiles();
    setPasswordStatus(store_.state().kind == VaultStore::State::Kind::unlocked ? tr("Database unlocked")
                                                                               : tr("Database locked"));
}

QWidget* GeneralSettings::buildDatabaseSection()
{
    auto* section = new QGroupBox(tr("Database"), this);
    auto* form = new QFormLayout(section);

    auto* fileRow = new QWidget(section);
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    databaseName_ = fileNameLabel(fileRow);
    databaseName_->setObjectName(QStringLiteral("databaseFileName"));
    fileLayout->addWidget(databaseName_, 1);
    auto* chooseDatabaseButton = new QPushButton(tr("Choose…"), fileRow);
    chooseDatabaseButton->setObjectName(QStringLiteral("chooseDatabaseFile"));
    // Two "Choose…" buttons share this tab: assistive technology tells them apart by these names.
    chooseDatabaseButton->setAccessibleName(tr("Choose database file"));
    connect(chooseDatabaseButton, &QPushButton::clicked, this, &GeneralSettings::chooseDatabase);
    fileLayout->addWidget(chooseDatabaseButton);
    form->addRow(tr("File"), fileRow);

    auto* keyRow = new QWidget(section);
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyFileName_ = fileNameLabel(keyRow);
    keyFileName_->setObjectName(QStringLiteral("keyFileName"));
    keyLayout->addWidget(keyFileName_, 1);
    auto* chooseKeyButton = new QPushButton(tr("Choose…"), keyRow);
    chooseKeyButton->setObjectName(QStringLiteral("chooseKeyFile"));
    chooseKeyButton->setAccessibleName(tr("Choose key file"));
    connect(chooseKeyButton, &QPushButton::clicked, this, &GeneralSettings::chooseKeyFile);
    keyLayout->addWidget(chooseKeyButton);
    removeKeyFile_ = new QPushButton(tr("Remove"), keyRow);
    removeKeyFile_->setObjectName(QStringLiteral("removeKeyFile"));
    removeKeyFile_->setAccessibleName(tr("Remove key file"));
    connect(removeKeyFile_, &QPushButton::clicked, this, &GeneralSettings::removeKeyFile);
    keyLayout->addWidget(removeKeyFile_);
    form->addRow(tr("Key file"), keyRow);

    // The status label fills the form's label column. The row beside it holds both the Lock button
    // and the password controls, and updateStatusRow shows one set or the other.
    statusLabel_ = new QLabel(section);
    statusLabel_->setObjectName(QStringLiteral("passwordStatus"));
    auto* statusRow = new QWidget(section);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    lockButton_ = new QPushButton(tr("Lock"), statusRow);
    lockButton_->setObjectName(QStringLiteral("lockButton"));
    connect(lockButton_, &QPushButton::clicked, this, &GeneralSettings::lock);
    statusLayout->addWidget(lockButton_);
    password_ = new RevealableSecureField(tr("Master password"), QStringLiteral("accessPassword"), statusRow);
    statusLayout->addWidget(password_, 1);
    unlockButton_ = new QPushButton(tr("Unlock"), statusRow);
    unlockButton_->setObjectName(QStringLiteral("unlockButton"));
    connect(unlockButton_, &QPushButton::clicked, this, &GeneralSettings::unlock);
    connect(password_, &RevealableSecureField::submitted, this, &GeneralSettings::unlock);
    // Each edit can turn the Unlock button on or off. Connected after unlockButton_ is created,
    // because the handler uses it.
    connect(password_, &RevealableSecureField::textChanged, this, &GeneralSettings::updateStatusRow);
    statusLayout->addWidget(unlockButton_);
    form->addRow(statusLabel_, statusRow);
    return section;
}

QWidget* GeneralSettings::buildStartupSection()
{
    auto* section = new QGroupBox(tr("Startup"), this);
    auto* layout = new QVBoxLayout(section);
    launchAtLogin_ = new QCheckBox(tr("Launch at login"), section);
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLogin"));
    // `toggled`, not `clicked`: keyboard and assistive technology change it too.
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) { settings_.setLaunchAtLogin(on); });
    layout->addWidget(launchAtLogin_);
    return section;
}

QWidget* GeneralSettings::buildAppearanceSection()
{
    auto* section = new QGroupBox(tr("Appearance"), this);
    auto* form = new QFormLayout(section);
    // Takes the getter, setter and change signal together, so showEvent has no need to refresh
    // this box as it does the launch one.
    showGroupNames_ =
        BoundCheckBox::make(tr("Show group names in the list"), settings_, &AppSettings::showGroupNames,
                            &AppSettings::setShowGroupNames, &AppSettings::showGroupNamesChanged, section);
    showGroupNames_->setObjectName(QStringLiteral("showGroupNames"));
    form->addRow(showGroupNames_);

    sortOrder_ = new ChoicePicker(tr("Sort entries by"), sortChoices(), section);
    sortOrder_->setObjectName(QStringLiteral("sortOrder"));
    // Set before valueChosen is connected, so the starting value cannot be written back as if the
    // user had chosen it.
    sortOrder_->setValue(static_cast<int>(settings_.sortOrder()));
    connect(sortOrder_, &ChoicePicker::valueChosen, this,
            [this](int value) { settings_.setSortOrder(static_cast<kdbx::KDBXSortOrder>(value)); });
    // The way back: a sort order changed elsewhere also reaches the picker.
    connect(&settings_, &AppSettings::sortOrderChanged, this,
            [this] { sortOrder_->setValue(static_cast<int>(settings_.sortOrder())); });
    form->addRow(tr("Sort entries by"), sortOrder_);
    return section;
}

// Ends with updateStatusRow because a key file alone is enough to enable Unlock, so adding or
// removing one can change that button.
void GeneralSettings::updateFiles()
{
    databaseName_->setFullText(fileName(settings_.databaseURL(), tr("None selected")));
    keyFileName_->setFullText(fileName(settings_.keyFileURL(), tr("None")));
    removeKeyFile_->setVisible(!settings_.keyFileURL().isEmpty());
    updateStatusRow();
}

// Derives colour, visibility and enabling from the store and settings each time, so it can be
// called in any state and any number of times. It leaves the status text alone.
void GeneralSettings::updateStatusRow()
{
    const bool unlocked = store_.state().kind == VaultStore::State::Kind::unlocked;
    Theme::setForeground(statusLabel_, unlocked ? Theme::Role::green : Theme::Role::red);
    lockButton_->setVisible(unlocked);
    password_->setVisible(!unlocked);
    unlockButton_->setVisible(!unlocked);
    // Either credential will do: an empty password with a key file chosen enables the button, and
    // with neither it is disabled. unlock() relies on this state as its own check.
    unlockButton_->setEnabled(!password_->text().isEmpty() || !settings_.keyFileURL().isEmpty());
}

// Changes the field, the label and its accessible name together, so passwordStatus() returns what
// is on screen. The colour comes from updateStatusRow instead: after a failed unlock with the
// vault still locked, the message stays red.
void GeneralSettings::setPasswordStatus(const QString& status)
{
    passwordStatus_ = status;
    statusLabel_->setText(status);
    statusLabel_->setAccessibleName(status);
}

// Rereads what no signal connected here reports, the launch at login setting, each time the tab
// appears. Resetting the status text also drops the message of an earlier failed unlock.
void GeneralSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    {
        // setChecked emits toggled when the value changes, and that would write the value just
        // read back through setLaunchAtLogin. The inner scope ends the blocking right after.
        const QSignalBlocker blocker(launchAtLogin_);
        launchAtLogin_->setChecked(settings_.launchAtLogin());
    }
    setPasswordStatus(store_.state().kind == VaultStore::State::Kind::unlocked ? tr("Database unlocked")
                                                                               : tr("Database locked"));
    updateStatusRow();
}

void GeneralSettings::chooseDatabase()
{
    const std::optional<QString> file = FileChooser::databaseToOpen(this);
    // Without a chosen file, the current database and any stored error stay as they are.
    if (!file) return;
    // Closes whatever is open, once its queued work is done, and leaves the new file waiting on the
    // unlock screen.
    if (const auto failure = store_.switchDatabase(QUrl::fromLocalFile(*file))) settings_.setLastError(*failure);
}

void GeneralSettings::chooseKeyFile()
{
    const std::optional<QString> file = FileChooser::keyFile(this);
    if (!file) return;
    // The returned text is a failure; no value means the key file was accepted, and the row then
    // follows from keyFileURLChanged.
    if (const std::optional<QString> failure = settings_.rememberKeyFile(QUrl::fromLocalFile(*file)))
        settings_.setLastError(*failure);
}

void GeneralSettings::removeKeyFile()
{
    // An empty URL stands for no key file: updateFiles then shows "None" and hides the Remove
    // button.
    settings_.rememberKeyFile(QUrl());
}

void GeneralSettings::unlock()
{
    // Submitting from the password field gets here without going through the button, so the
    // button's enabled state is checked again. With no password and no key file, nothing is
    // started.
    if (store_.state().kind == VaultStore::State::Kind::unlocked || !unlockButton_->isEnabled()) return;
    const QString password = password_->text();
    // An empty field is passed as no password at all, not as an empty password, which is how a
    // vault opened by key file alone is requested.
    StoreOperation* unlocking = store_.unlock(password.isEmpty() ? std::nullopt : std::optional<QString>(password));
    // Attached after unlock() returns, so it depends on finished being emitted later than that.
    // With `this` as context, the handler is dropped if the tab is destroyed first.
    connect(unlocking, &StoreOperation::finished, this, [this](const QString& failure) {
        if (!failure.isEmpty()) {
            setPasswordStatus(failure);
            return;
        }
        // Cleared only on success, so the master password does not stay in the field; after a
        // failure it is left there to be corrected.
        password_->setText(QString());
        setPasswordStatus(tr("Database unlocked"));
    });
}

void GeneralSettings::lock()
{
    store_.lock();
    // Set here because the stateChanged handler updates the colour and controls but not the text.
    setPasswordStatus(tr("Database locked"));
}

} // namespace keyloft
