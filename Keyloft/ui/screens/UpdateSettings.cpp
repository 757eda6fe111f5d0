#include "ui/screens/UpdateSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/UpdateChecker.h"
#include "ui/controls/Theme.h"

namespace keyloft {

UpdateSettings::UpdateSettings(AppSettings& settings, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_checker(checker) {
    setObjectName(QStringLiteral("updateSettings"));
    auto* column = new QVBoxLayout(this);
    auto* section = new QGroupBox(tr("Updates"), this);
    auto* form = new QFormLayout(section);

    // `toggled`, not `clicked`: keyboard and assistive technology change them too.
    m_automaticallyChecks = new QCheckBox(tr("Check for updates automatically"), section);
    m_automaticallyChecks->setObjectName(QStringLiteral("automaticallyChecks"));
    connect(m_automaticallyChecks, &QCheckBox::toggled, this, [this](bool on) { m_checker.setAutomaticallyChecks(on); });
    form->addRow(m_automaticallyChecks);

    m_automaticUpdates = new QCheckBox(tr("Download and install automatically"), section);
    m_automaticUpdates->setObjectName(QStringLiteral("automaticUpdates"));
    connect(m_automaticUpdates, &QCheckBox::toggled, this, [this](bool on) { m_settings.setAutomaticUpdates(on); });
    form->addRow(m_automaticUpdates);

    auto* version = new QLabel(AppSettings::appVersion(), section);
    version->setObjectName(QStringLiteral("currentVersion"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Current version"), version);

    auto* checkRow = new QHBoxLayout;
    auto* checkNow = new QPushButton(tr("Check Now"), section);
    checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(checkNow, &QPushButton::clicked, this, [this] { m_checker.check(true); });
    checkRow->addWidget(checkNow);
    m_status = new QLabel(section);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setFont(Theme::callout());
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    Theme::setForeground(m_status, Theme::Role::secondary);
    checkRow->addWidget(m_status, 1);
    form->addRow(checkRow);

    column->addWidget(section);
    column->addStretch(1);

    connect(&m_checker, &UpdateChecker::automaticallyChecksChanged, this, &UpdateSettings::updateControls);
    connect(&m_checker, &UpdateChecker::statusMessageChanged, this, &UpdateSettings::updateControls);
    connect(&m_settings, &AppSettings::automaticUpdatesChanged, this, [this] {
        m_checker.setAutomaticallyDownloads(m_settings.automaticUpdates());
        updateControls();
    });
    updateControls();
}

void UpdateSettings::updateControls() {
    {
        const QSignalBlocker checksBlocker(m_automaticallyChecks);
        m_automaticallyChecks->setChecked(m_checker.automaticallyChecks());
        const QSignalBlocker updatesBlocker(m_automaticUpdates);
        m_automaticUpdates->setChecked(m_settings.automaticUpdates());
    }
    // Disabled, never changed, while checks are off.
    m_automaticUpdates->setEnabled(m_checker.automaticallyChecks());
    m_status->setText(m_checker.statusMessage());
    m_status->setAccessibleName(m_checker.statusMessage());
    m_status->setVisible(!m_checker.statusMessage().isEmpty());
}

void UpdateSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_checker.setAutomaticallyDownloads(m_settings.automaticUpdates());
}

} // namespace keyloft
