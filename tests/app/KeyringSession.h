#pragma once

#include "PrivateBus.h"
#include "TestSupport.h"

namespace apptest {

// gnome-keyring-daemon serving the Secret Service on the shared session bus, with a fresh
// login keyring in a throw-away home, unlocked by a password on its stdin. Ends with the object.
class KeyringSession {
public:
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Locks the login keyring, as the desktop does when the screen locks.
    void lock();

private:
    testsupport::TempDir home_;
    std::unique_ptr<ServiceProcess> daemon_;
};

// Waits until nobody owns `name` on the shared session bus.
bool waitForNameGone(const QString& name, int timeoutMs = 10000);

} // namespace apptest
