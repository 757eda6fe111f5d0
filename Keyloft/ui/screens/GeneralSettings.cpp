#include "ui/screens/GeneralSettings.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/VaultStore.h"
#include "ui/controls/BoundCheckBox.h"
#include "ui/controls/FileChooser.h"
#include "ui/controls/ChoicePicker.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/Theme.h"
#include "ui/controls/WarningLabel.h"
#include "ui/screens/EmptyStateView.h"
#include "ui/screens/GlobalShortcutSection.h"
#include "ui/screens/NewDatabaseView.h"
#include "ui/screens/StoreWait.h"

namespace keyloft {

namespace {
ElidedLabel* fileNameLabel(QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setFont(Theme::callout());
    Theme::setForeground(label, Theme::Role::secondary);
    return label;
}

QString fileName(const QUrl& url, const QString& none) {
    return url.isEmpty() ? none : QFileInfo(url.toLocalFile()).fileName();
}

std::vector<std::pair<QString, int>> sortChoices() {
    std::vector<std::pair<QString, int>> choices;
    for (kdbx::KDBXSortOrder order :
         {kdbx::KDBXSortOrder::title, kdbx::KDBXSortOrder::created, kdbx::KDBXSortOrder::modified}) {
        const std::string_view text = kdbx::KDBXSortOrders::rawText(order);
        choices.emplace_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                             static_cast<int>(order));
    }
    return choices;
}
} // namespace

GeneralSettings::GeneralSettings(AppSettings& settings, VaultStore& store, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store) {
    setObjectName(QStringLiteral("generalSettings"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addWidget(buildDatabaseSection());
    column->addWidget(buildStartupSection());
    column->addWidget(new GlobalShortcutSection(m_settings, this));
    column->addWidget(buildAppearanceSection());

    m_errorSection = new QGroupBox(this);
    auto* errorLayout = new QVBoxLayout(m_errorSection);
    m_error = new WarningLabel(m_errorSection);
    m_error->setObjectName(QStringLiteral("settingsError"));
    errorLayout->addWidget(m_error);
    column->addWidget(m_errorSection);
    column->addStretch(1);

    const auto showError = [this] {
        m_error->setText(m_settings.lastError());
        m_errorSection->setVisible(!m_settings.lastError().isEmpty());
    };
    connect(&m_settings, &AppSettings::lastErrorChanged, this, showError);
    showError();

    connect(&m_settings, &AppSettings::databaseURLChanged, this, &GeneralSettings::updateFiles);
    connect(&m_settings, &AppSettings::keyFileURLChanged, this, &GeneralSettings::updateFiles);
    connect(&m_store, &VaultStore::stateChanged, this, &GeneralSettings::updateStatusRow);
    updateFiles();
    setPasswordStatus(m_store.state().kind == VaultStore::State::Kind::unlocked ? tr("Database unlocked")
                                                                                : tr("Database locked"));
}

QWidget* GeneralSettings::buildDatabaseSection() {
    auto* section = new QGroupBox(tr("Database"), this);
    auto* form = new QFormLayout(section);

    auto* fileRow = new QWidget(section);
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    m_databaseName = fileNameLabel(fileRow);
    m_databaseName->setObjectName(QStringLiteral("databaseFileName"));
    fileLayout->addWidget(m_databaseName, 1);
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
    m_keyFileName = fileNameLabel(keyRow);
    m_keyFileName->setObjectName(QStringLiteral("keyFileName"));
    keyLayout->addWidget(m_keyFileName, 1);
    auto* chooseKeyButton = new QPushButton(tr("Choose…"), keyRow);
    chooseKeyButton->setObjectName(QStringLiteral("chooseKeyFile"));
    chooseKeyButton->setAccessibleName(tr("Choose key file"));
    connect(chooseKeyButton, &QPushButton::clicked, this, &GeneralSettings::chooseKeyFile);
    keyLayout->addWidget(chooseKeyButton);
    m_removeKeyFile = new QPushButton(tr("Remove"), keyRow);
    m_removeKeyFile->setObjectName(QStringLiteral("removeKeyFile"));
    m_removeKeyFile->setAccessibleName(tr("Remove key file"));
    connect(m_removeKeyFile, &QPushButton::clicked, this, &GeneralSettings::removeKeyFile);
    keyLayout->addWidget(m_removeKeyFile);
    form->addRow(tr("Key file"), keyRow);

    m_statusLabel = new QLabel(section);
    m_statusLabel->setObjectName(QStringLiteral("passwordStatus"));
    auto* statusRow = new QWidget(section);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    m_lockButton = new QPushButton(tr("Lock"), statusRow);
    m_lockButton->setObjectName(QStringLiteral("lockButton"));
    connect(m_lockButton, &QPushButton::clicked, this, &GeneralSettings::lock);
    statusLayout->addWidget(m_lockButton);
    m_password = new RevealableSecureField(tr("Master password"), QStringLiteral("accessPassword"), statusRow);
    statusLayout->addWidget(m_password, 1);
    m_unlockButton = new QPushButton(tr("Unlock"), statusRow);
    m_unlockButton->setObjectName(QStringLiteral("unlockButton"));
    connect(m_unlockButton, &QPushButton::clicked, this, &GeneralSettings::unlock);
    connect(m_password, &RevealableSecureField::submitted, this, &GeneralSettings::unlock);
    connect(m_password, &RevealableSecureField::textChanged, this, &GeneralSettings::updateStatusRow);
    statusLayout->addWidget(m_unlockButton);
    form->addRow(m_statusLabel, statusRow);
    return section;
}

QWidget* GeneralSettings::buildStartupSection() {
    auto* section = new QGroupBox(tr("Startup"), this);
    auto* layout = new QVBoxLayout(section);
    m_launchAtLogin = new QCheckBox(tr("Launch at login"), section);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    // `toggled`, not `clicked`: keyboard and assistive technology change it too.
    connect(m_launchAtLogin, &QCheckBox::toggled, this, [this](bool on) { m_settings.setLaunchAtLogin(on); });
    layout->addWidget(m_launchAtLogin);
    return section;
}

QWidget* GeneralSettings::buildAppearanceSection() {
    auto* section = new QGroupBox(tr("Appearance"), this);
    auto* form = new QFormLayout(section);
    m_showGroupNames = BoundCheckBox::make(tr("Show group names in the list"), m_settings, &AppSettings::showGroupNames,
                                           &AppSettings::setShowGroupNames, &AppSettings::showGroupNamesChanged, section);
    m_showGroupNames->setObjectName(QStringLiteral("showGroupNames"));
    form->addRow(m_showGroupNames);

    m_sortOrder = new ChoicePicker(tr("Sort entries by"), sortChoices(), section);
    m_sortOrder->setObjectName(QStringLiteral("sortOrder"));
    m_sortOrder->setValue(static_cast<int>(m_settings.sortOrder()));
    connect(m_sortOrder, &ChoicePicker::valueChosen, this,
            [this](int value) { m_settings.setSortOrder(static_cast<kdbx::KDBXSortOrder>(value)); });
    connect(&m_settings, &AppSettings::sortOrderChanged, this,
            [this] { m_sortOrder->setValue(static_cast<int>(m_settings.sortOrder())); });
    form->addRow(tr("Sort entries by"), m_sortOrder);
    return section;
}

void GeneralSettings::updateFiles() {
    m_databaseName->setFullText(fileName(m_settings.databaseURL(), tr("None selected")));
    m_keyFileName->setFullText(fileName(m_settings.keyFileURL(), tr("None")));
    m_removeKeyFile->setVisible(!m_settings.keyFileURL().isEmpty());
    updateStatusRow();
}

void GeneralSettings::updateStatusRow() {
    const bool unlocked = m_store.state().kind == VaultStore::State::Kind::unlocked;
    Theme::setForeground(m_statusLabel, unlocked ? Theme::Role::green : Theme::Role::red);
    m_lockButton->setVisible(unlocked);
    m_password->setVisible(!unlocked);
    m_unlockButton->setVisible(!unlocked);
    m_unlockButton->setEnabled(!m_password->text().isEmpty() || !m_settings.keyFileURL().isEmpty());
}

void GeneralSettings::setPasswordStatus(const QString& status) {
    m_passwordStatus = status;
    m_statusLabel->setText(status);
    m_statusLabel->setAccessibleName(status);
}

void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    {
        const QSignalBlocker blocker(m_launchAtLogin);
        m_launchAtLogin->setChecked(m_settings.launchAtLogin());
    }
    setPasswordStatus(m_store.state().kind == VaultStore::State::Kind::unlocked ? tr("Database unlocked")
                                                                                : tr("Database locked"));
    updateStatusRow();
}

void GeneralSettings::chooseDatabase() {
    const std::optional<QString> file = FileChooser::databaseToOpen(this);
    if (!file)
        return;
    // Closes whatever is open, once its queued work is done, and leaves the new file waiting on the
    // unlock screen.
    if (const auto failure = m_store.switchDatabase(QUrl::fromLocalFile(*file)))
        m_settings.setLastError(*failure);
}

void GeneralSettings::chooseKeyFile() {
    const std::optional<QString> file = FileChooser::keyFile(this);
    if (!file)
        return;
    if (const std::optional<QString> failure = m_settings.rememberKeyFile(QUrl::fromLocalFile(*file)))
        m_settings.setLastError(*failure);
}

void GeneralSettings::removeKeyFile() {
    m_settings.rememberKeyFile(QUrl());
}

void GeneralSettings::unlock() {
    if (m_store.state().kind == VaultStore::State::Kind::unlocked || !m_unlockButton->isEnabled())
        return;
    const QString password = m_password->text();
    m_store.unlock(password.isEmpty() ? std::nullopt : std::optional<QString>(password));
    StoreWait::whenIdle(m_store, this, [this] {
        const VaultStore::State state = m_store.state();
        if (state.kind == VaultStore::State::Kind::unlocked) {
            m_password->setText(QString());
            setPasswordStatus(tr("Database unlocked"));
        } else if (state.kind == VaultStore::State::Kind::failed) {
            setPasswordStatus(state.message);
        }
    });
}

void GeneralSettings::lock() {
    m_store.lock();
    setPasswordStatus(tr("Database locked"));
}

} // namespace keyloft
