#pragma once

#include "Keyloft/platform/Autostart.h"

namespace keyloft {

// The login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/keyloft.desktop.
// Enabled means the entry in effect exists and is not Hidden=true.
class XdgAutostart : public Autostart {
public:
    // `executable` is the running program (QCoreApplication::applicationFilePath()).
    explicit XdgAutostart(QString executable);

    std::optional<QString> setEnabled(bool enabled) override;
    bool isEnabled() const override;

    // The Exec= value: the bare command when PATH finds this very program, else its quoted path.
    QString execLine() const;

private:
    QString executable_;
};

} // namespace keyloft
