/*
 * Shows one screen at a time, chosen by the store's state, and replaces it when the state calls
 * for another. followState() does all of this, both at construction and on each stateChanged(). It
 * also carries an unfinished entry from a menu that is being locked to the menu built after the
 * unlock.
 */
#include "Keyloft/ui/screens/RootView.h"

#include <QApplication>
#include <QVBoxLayout>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/screens/EmptyStateView.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "Keyloft/ui/screens/UnlockView.h"

namespace keyloft {

namespace {
// Locked and failed share the unlock screen, so a move between them keeps the same UnlockView.
RootView::Screen screenFor(const VaultStore::State& state)
{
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
    : QWidget(parent), store_(store), settings_(settings), secureStore_(secureStore), actions_(actions)
{
    setObjectName(QStringLiteral("RootView"));
    // The screens keep the panel's width themselves; the sheets they show are wider.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&store, &VaultStore::stateChanged, this, &RootView::followState);
    // Builds the first screen without waiting for a state change.
    followState();
}

void RootView::followState()
{
    const Screen wanted = screenFor(store_.state());
    if (current_ && wanted == screen_) return;
    // Read before the old screen is hidden, because hiding it takes the focus away.
    const bool hadFocus = current_ && current_->isAncestorOf(QApplication::focusWidget());
    if (auto* menu = qobject_cast<MenuView*>(current_.data())) {
        // A lock must not throw away an entry being typed: the editor comes back after the unlock.
        draft_.reset();
        if (wanted == Screen::unlock) {
            draft_ = menu->takeDraft();
            draftDatabase_ = settings_.databaseURL();
        }
    }
    if (current_) {
        current_->hide();
        // Deferred deletion, since the state change may have been set off from within the old
        // screen's own code.
        current_->deleteLater();
    }
    screen_ = wanted;
    switch (wanted) {
    case Screen::emptyState:
        current_ = new EmptyStateView(store_, settings_, this);
        break;
    case Screen::unlock:
        current_ = new UnlockView(store_, settings_, secureStore_, this);
        break;
    case Screen::menu:
        current_ = new MenuView(store_, settings_, actions_, this);
        break;
    }
    layout()->addWidget(current_);
    current_->show();
    if (hadFocus || isActiveWindow() || window()->isVisible()) current_->setFocus();
    if (wanted == Screen::menu && draft_) {
        // Only into the database it was typed for.
        if (draftDatabase_ == settings_.databaseURL())
            static_cast<MenuView*>(current_.data())->restoreDraft(std::move(*draft_));
        // The draft is dropped whether or not it was restored, so it can't turn up in a later
        // session; without a database it is dropped too.
        draft_.reset();
    } else if (wanted == Screen::emptyState) {
        draft_.reset();
    }
    emit screenChanged();
}

} // namespace keyloft
