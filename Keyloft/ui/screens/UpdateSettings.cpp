/*
 * Presents the update options and the checker's status, with the state kept in two places:
 * UpdateChecker holds the automatic check and the status message, AppSettings the automatic
 * installation. User input goes to the owner of the value, and change signals bring the result
 * back through updateControls. The installation setting is also passed on to the checker, both
 * when it changes and when the page is shown.
 */
#include "Keyloft/ui/screens/UpdateSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/UpdateChecker.h"
#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

UpdateSettings::UpdateSettings(AppSettings& settings, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), settings_(settings), checker_(checker)
{
    setObjectName(QStringLiteral("updateSettings"));
    auto* column = new QVBoxLayout(this);
    auto* section = new QGroupBox(tr("Updates"), this);
    auto* form = new QFormLayout(section);

    // `toggled`, not `clicked`: keyboard and assistive technology change them too.
    automaticallyChecks_ = new QCheckBox(tr("Check for updates automatically"), section);
    automaticallyChecks_->setObjectName(QStringLiteral("automaticallyChecks"));
    connect(automaticallyChecks_, &QCheckBox::toggled, this, [this](bool on) { checker_.setAutomaticallyChecks(on); });
    form->addRow(automaticallyChecks_);

    automaticUpdates_ = new QCheckBox(tr("Download and install automatically"), section);
    automaticUpdates_->setObjectName(QStringLiteral("automaticUpdates"));
    connect(automaticUpdates_, &QCheckBox::toggled, this, [this](bool on) { settings_.setAutomaticUpdates(on); });
    form->addRow(automaticUpdates_);

    auto* version = new QLabel(AppSettings::appVersion(), section);
    version->setObjectName(QStringLiteral("currentVersion"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Current version"), version);

    auto* checkRow = new QHBoxLayout;
    auto* checkNow = new QPushButton(tr("Check Now"), section);
    checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(checkNow, &QPushButton::clicked, this, [this] { checker_.check(true); });
    checkRow->addWidget(checkNow);
    status_ = new QLabel(section);
    status_->setObjectName(QStringLiteral("updateStatus"));
    status_->setFont(Theme::callout());
    status_->setWordWrap(true);
    // The status text comes from the checker and is shown literally, so characters such as < are
    // not read as markup.
    status_->setTextFormat(Qt::PlainText);
    Theme::setForeground(status_, Theme::Role::secondary);
    checkRow->addWidget(status_, 1);
    form->addRow(checkRow);

    column->addWidget(section);
    column->addStretch(1);

    connect(&checker_, &UpdateChecker::automaticallyChecksChanged, this, &UpdateSettings::updateControls);
    connect(&checker_, &UpdateChecker::statusMessageChanged, this, &UpdateSettings::updateControls);
    // The checker is told before the controls are refreshed, so updateControls reads it with the
    // new setting already applied.
    connect(&settings_, &AppSettings::automaticUpdatesChanged, this, [this] {
        checker_.setAutomaticallyDownloads(settings_.automaticUpdates());
        updateControls();
    });
    updateControls();
}

void UpdateSettings::updateControls()
{
    {
        // setChecked emits toggled when the value changes, and the handlers above would then write
        // the value just read back to its owner. The blockers last until the end of this inner
        // block, so user changes are reported again afterwards.
        const QSignalBlocker checksBlocker(automaticallyChecks_);
        automaticallyChecks_->setChecked(checker_.automaticallyChecks());
        const QSignalBlocker updatesBlocker(automaticUpdates_);
        automaticUpdates_->setChecked(settings_.automaticUpdates());
    }
    // Disabled, never changed, while checks are off.
    automaticUpdates_->setEnabled(checker_.automaticallyChecks());
    // Without a message the label is hidden. The accessible name is set along with the text so
    // that screen readers get the same status.
    status_->setText(checker_.statusMessage());
    status_->setAccessibleName(checker_.statusMessage());
    status_->setVisible(!checker_.statusMessage().isEmpty());
}

// The change signal covers only later changes of the setting. Passing the value on here gives the
// checker the stored choice even if it has not been touched since the page was built.
void UpdateSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    checker_.setAutomaticallyDownloads(settings_.automaticUpdates());
}

} // namespace keyloft
