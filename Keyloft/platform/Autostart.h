#pragma once

#include <optional>

#include <QString>

namespace keyloft {

// Starting the program when the user logs in (the login item).
class Autostart {
public:
    virtual ~Autostart() = default;

    // Registers (true) or unregisters (false) the running program; the failure's
    // description when that did not work.
    virtual std::optional<QString> setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

} // namespace keyloft
