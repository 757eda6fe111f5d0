#include "ui/screens/RootView.h"

#include <QApplication>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/VaultStore.h"
#include "ui/controls/Theme.h"
#include "ui/screens/EmptyStateView.h"
#include "ui/screens/MenuView.h"
#include "ui/screens/UnlockView.h"

namespace keyloft {

namespace {
RootView::Screen screenFor(const VaultStore::State& state) {
    switch (state.kind) {
    case VaultStore::State::Kind::noDatabase:
        return RootView::Screen::emptyState;
    case VaultStore::State::Kind::locked:
    case VaultStore::State::Kind::failed:
        return RootView::Screen::unlock;
    case VaultStore::State::Kind::unlocked:
        return RootView::Screen::menu;
    }
    return RootView::Screen::emptyState;
}
} // namespace

RootView::RootView(VaultStore& store, AppSettings& settings, SecureStore& secureStore, AppActions* actions,
                   QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings), m_secureStore(secureStore), m_actions(actions) {
    setObjectName(QStringLiteral("RootView"));
    // The screens keep the panel's width themselves; the sheets they show are wider.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&store, &VaultStore::stateChanged, this, &RootView::followState);
    followState();
}

void RootView::followState() {
    const Screen wanted = screenFor(m_store.state());
    if (m_current && wanted == m_screen)
        return;
    const bool hadFocus = m_current && m_current->isAncestorOf(QApplication::focusWidget());
    if (auto* menu = qobject_cast<MenuView*>(m_current.data())) {
        // A lock must not throw away an entry being typed: the editor comes back after the unlock.
        m_draft.reset();
        if (wanted == Screen::unlock) {
            m_draft = menu->takeDraft();
            m_draftDatabase = m_settings.databaseURL();
        }
    }
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    m_screen = wanted;
    switch (wanted) {
    case Screen::emptyState:
        m_current = new EmptyStateView(m_store, m_settings, this);
        break;
    case Screen::unlock:
        m_current = new UnlockView(m_store, m_settings, m_secureStore, this);
        break;
    case Screen::menu:
        m_current = new MenuView(m_store, m_settings, m_actions, this);
        break;
    }
    layout()->addWidget(m_current);
    m_current->show();
    if (hadFocus || isActiveWindow() || window()->isVisible())
        m_current->setFocus();
    if (wanted == Screen::menu && m_draft) {
        // Only into the database it was typed for.
        if (m_draftDatabase == m_settings.databaseURL())
            static_cast<MenuView*>(m_current.data())->restoreDraft(std::move(*m_draft));
        m_draft.reset();
    } else if (wanted == Screen::emptyState) {
        m_draft.reset();
    }
    emit screenChanged();
}

} // namespace keyloft
