#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "Keyloft/ui/screens/MenuView.h"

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

    Screen screen() const { return screen_; }
    QWidget* currentScreen() const { return current_; }
    // An entry editor's work kept through a lock, until the unlock.
    bool holdsDraft() const { return draft_.has_value(); }

signals:
    void screenChanged();

private:
    void followState();

    VaultStore& store_;
    AppSettings& settings_;
    SecureStore& secureStore_;
    AppActions* actions_;
    Screen screen_ = Screen::emptyState;
    QPointer<QWidget> current_;
    std::optional<MenuView::Draft> draft_;
    QUrl draftDatabase_;
};

} // namespace keyloft
