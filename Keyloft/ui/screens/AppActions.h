#pragma once

#include <optional>

#include "Keyloft/model/SettingsTab.h"

namespace keyloft {

// What the screens may ask of the running shell. Screens get it as a pointer that may be null (no
// shell, as in tests of a single screen); then these actions do nothing.
class AppActions {
public:
    virtual ~AppActions() = default;

    // Opens (or brings up) the settings window, on `tab` when one is given.
    virtual void openSettingsWindow(std::optional<SettingsTab> tab) = 0;
    // Opens the settings window on the Updates tab and starts a user-initiated update check.
    virtual void checkForUpdates() = 0;
    virtual void quit() = 0;
};

} // namespace keyloft
