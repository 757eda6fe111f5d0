#pragma once

#include <QObject>

namespace keyloft {

class VaultStore;

// Ctrl+Return in the search field copies the first result's one-time code, where plain Return
// copies its password. Installed on the field as an event filter.
class OneTimeCodeShortcut : public QObject {
    Q_OBJECT

public:
    OneTimeCodeShortcut(VaultStore& store, QObject* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VaultStore& store_;
};

} // namespace keyloft
