/*
 * Assembles the settings window from four pages, each wrapped in a scroll area and added as a tab.
 * The shared SettingsSelection and the tab widget then follow each other, with the tab index
 * standing for the SettingsTab value, so the order in which tabs are added matters.
 */
#include "Keyloft/ui/screens/SettingsView.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/SettingsSelection.h"
#include "Keyloft/ui/controls/Icons.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/screens/AboutSettings.h"
#include "Keyloft/ui/screens/GeneralSettings.h"
#include "Keyloft/ui/screens/SecuritySettings.h"
#include "Keyloft/ui/screens/UpdateSettings.h"

namespace keyloft {

namespace {
constexpr int viewSize = 520;

// A tab's form scrolls rather than being cut off when a long message makes it taller than the window.
QWidget* scrolling(QWidget* page, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page take the width of the viewport. Without it the page would keep its own
    // preferred size inside the scroll area.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the page, which is why the pages are created without a
    // parent.
    scroll->setWidget(page);
    return scroll;
}
} // namespace

SettingsView::SettingsView(AppSettings& settings, VaultStore& store, SettingsSelection& selection,
                           SecureStore& secureStore, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), selection_(selection), tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(tr("%1 Settings").arg(AppSettings::appName()));
    setFixedSize(viewSize, viewSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    layout->addWidget(tabs_);

    const QColor iconColor = Theme::color(Theme::Role::primary, palette());
    // In the order of SettingsTab.
    tabs_->addTab(scrolling(new GeneralSettings(settings, store), tabs_),
                  Icons::symbol(QStringLiteral("gearshape"), iconColor, true), tr("General"));
    tabs_->addTab(scrolling(new SecuritySettings(settings, store, secureStore), tabs_),
                  Icons::symbol(QStringLiteral("lock.shield"), iconColor, true), tr("Security"));
    tabs_->addTab(scrolling(new UpdateSettings(settings, checker), tabs_),
                  Icons::symbol(QStringLiteral("arrow.down.circle"), iconColor, true), tr("Updates"));
    tabs_->addTab(scrolling(new AboutSettings, tabs_), Icons::symbol(QStringLiteral("info.circle"), iconColor, true),
                  tr("About"));

    // Done before the connections below exist, so showing the initial tab does not write back to
    // the selection.
    tabs_->setCurrentIndex(static_cast<int>(selection_.tab()));
    connect(&selection_, &SettingsSelection::tabChanged, this, [this] {
        if (tabs_->currentIndex() != static_cast<int>(selection_.tab()))
            tabs_->setCurrentIndex(static_cast<int>(selection_.tab()));
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // QTabWidget reports -1 when no tab is current, and that must not become a SettingsTab.
        // The second test stops the echo: after the selection has moved the tabs to index 1, both
        // already agree and nothing is set.
        if (index >= 0 && index != static_cast<int>(selection_.tab()))
            selection_.setTab(static_cast<SettingsTab>(index));
    });
}

} // namespace keyloft
