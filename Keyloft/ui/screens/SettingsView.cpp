#include "ui/screens/SettingsView.h"

#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/SettingsSelection.h"
#include "ui/controls/Icons.h"
#include "ui/controls/Theme.h"
#include "ui/screens/AboutSettings.h"
#include "ui/screens/GeneralSettings.h"
#include "ui/screens/SecuritySettings.h"
#include "ui/screens/UpdateSettings.h"

namespace keyloft {

namespace {
constexpr int viewSize = 520;

// A tab's form scrolls rather than being cut off when a long message makes it taller than the window.
QWidget* scrolling(QWidget* page, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    return scroll;
}
} // namespace

SettingsView::SettingsView(AppSettings& settings, VaultStore& store, SettingsSelection& selection,
                           SecureStore& secureStore, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_tabs(new QTabWidget(this)) {
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(tr("%1 Settings").arg(AppSettings::appName()));
    setFixedSize(viewSize, viewSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);

    const QColor iconColor = Theme::color(Theme::Role::primary, palette());
    // In the order of SettingsTab.
    m_tabs->addTab(scrolling(new GeneralSettings(settings, store), m_tabs),
                   Icons::symbol(QStringLiteral("gearshape"), iconColor, true), tr("General"));
    m_tabs->addTab(scrolling(new SecuritySettings(settings, store, secureStore), m_tabs),
                   Icons::symbol(QStringLiteral("lock.shield"), iconColor, true), tr("Security"));
    m_tabs->addTab(scrolling(new UpdateSettings(settings, checker), m_tabs),
                   Icons::symbol(QStringLiteral("arrow.down.circle"), iconColor, true), tr("Updates"));
    m_tabs->addTab(scrolling(new AboutSettings, m_tabs), Icons::symbol(QStringLiteral("info.circle"), iconColor, true),
                   tr("About"));

    m_tabs->setCurrentIndex(static_cast<int>(m_selection.tab()));
    connect(&m_selection, &SettingsSelection::tabChanged, this, [this] {
        if (m_tabs->currentIndex() != static_cast<int>(m_selection.tab()))
            m_tabs->setCurrentIndex(static_cast<int>(m_selection.tab()));
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index != static_cast<int>(m_selection.tab()))
            m_selection.setTab(static_cast<SettingsTab>(index));
    });
}

} // namespace keyloft
