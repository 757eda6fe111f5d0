#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "ui/screens/MenuView.h"

namespace keyloft {

class AppActions;
class AppSettings;
class SecureStore;
class VaultStore;

// The panel's content: the empty state, the unlock screen or the entry list, following the vault
// store's state. A screen is replaced only when another kind of screen is due, so the unlock screen
// keeps its typed password across a failed attempt.
class RootView : public QWidget {
    Q_OBJECT

public:
    enum class Screen { emptyState, unlock, menu };

    RootView(VaultStore& store, AppSettings& settings, SecureStore& secureStore, AppActions* actions,
             QWidget* parent = nullptr);

    Screen screen() const { return m_screen; }
    QWidget* currentScreen() const { return m_current; }
    // An entry editor's work kept through a lock, until the unlock.
    bool holdsDraft() const { return m_draft.has_value(); }

signals:
    void screenChanged();

private:
    void followState();

    VaultStore& m_store;
    AppSettings& m_settings;
    SecureStore& m_secureStore;
    AppActions* m_actions;
    Screen m_screen = Screen::emptyState;
    QPointer<QWidget> m_current;
    std::optional<MenuView::Draft> m_draft;
    QUrl m_draftDatabase;
};

} // namespace keyloft
