#include "Keyloft/model/AutoLock.h"

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/platform/SleepMonitor.h"

namespace keyloft {

AutoLock::AutoLock(VaultStore& store, AppSettings& settings, SleepMonitor& sleepMonitor,
                   std::chrono::milliseconds interval, Clock clock)
    : QObject(&store), store_(store), settings_(settings), clock_(std::move(clock))
{
    connect(&sleepMonitor, &SleepMonitor::sleeping, this, &AutoLock::sleepLock);
    connect(&timer_, &QTimer::timeout, this, &AutoLock::checkAutoLock);
    timer_.start(interval);
}

void AutoLock::checkAutoLock()
{
    if (store_.state().kind != VaultStore::State::Kind::unlocked) return;
    const qint64 minutes = settings_.lockTimeoutMinutes();
    if (minutes < 1) return;
    const qint64 idleMs = store_.lastActivity().msecsTo(clock_());
    if (idleMs >= minutes * 60 * 1000) store_.lock();
}

void AutoLock::sleepLock()
{
    // Whatever the state: a failed unlock's message is cleared too.
    if (settings_.lockOnSleep()) store_.lock();
}

} // namespace keyloft
