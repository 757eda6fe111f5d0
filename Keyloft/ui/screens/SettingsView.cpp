#include "ui/screens/SettingsView.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "model/SettingsSelection.h"
#include "ui/controls/Icons.h"
#include "ui/controls/Theme.h"

namespace keyloft {

SettingsView::SettingsView(SettingsSelection& selection, QWidget* parent)
    : QWidget(parent), m_selection(selection), m_tabs(new QTabWidget(this)) {
    setObjectName(QStringLiteral("SettingsView"));
    setFixedSize(520, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);

    struct Tab {
        SettingsTab tab;
        const char* label;
        const char* symbol;
    };
    // In the order of SettingsTab, so a tab's index is its case.
    const Tab tabs[] = {{SettingsTab::general, "General", "gearshape"},
                        {SettingsTab::security, "Security", "lock.shield"},
                        {SettingsTab::updates, "Updates", "arrow.down.circle"},
                        {SettingsTab::about, "About", "info.circle"}};
    const QColor color = Theme::color(Theme::Role::primary, palette());
    for (const Tab& tab : tabs) {
        auto* page = new QWidget(m_tabs);
        page->setObjectName(QString::fromLatin1(tab.label).toLower() + QStringLiteral("Settings"));
        m_tabs->addTab(page, Icons::symbol(QString::fromLatin1(tab.symbol), color, true), QString::fromLatin1(tab.label));
    }

    m_tabs->setCurrentIndex(static_cast<int>(selection.tab()));
    connect(&selection, &SettingsSelection::tabChanged, this, [this] {
        if (m_tabs->currentIndex() != static_cast<int>(m_selection.tab()))
            m_tabs->setCurrentIndex(static_cast<int>(m_selection.tab()));
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index != static_cast<int>(m_selection.tab()))
            m_selection.setTab(static_cast<SettingsTab>(index));
    });
}

} // namespace keyloft
