#pragma once

#include <chrono>
#include <functional>

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace keyloft {

class AppSettings;
class SleepMonitor;
class VaultStore;

// Locks the vault store after `lockTimeoutMinutes` without activity, checked on a
// repeating timer, and on every sleep or screen lock while `lockOnSleep` is on.
// Owned by the store, so it lives exactly as long as the store does.
class AutoLock : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::milliseconds defaultInterval{30000};

    AutoLock(VaultStore& store, AppSettings& settings, SleepMonitor& sleepMonitor,
             std::chrono::milliseconds interval = defaultInterval, Clock clock = &QDateTime::currentDateTimeUtc);

    // One idle check: locks an unlocked store whose last activity is at least the timeout ago.
    void checkAutoLock();

private:
    void sleepLock();

    VaultStore& store_;
    AppSettings& settings_;
    Clock clock_;
    QTimer timer_;
};

} // namespace keyloft
