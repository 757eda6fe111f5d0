// Auto-lock of a real vault store on a real database file: the idle check driven by an
// injected clock and a short interval, and the sleep lock from dbusmock's logind on a
// private system bus.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "KDBX/document/KDBXDatabase.h"
#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/AutoLock.h"
#include "Keyloft/model/Clipboard.h"
#include "Keyloft/model/SecureStore.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/platform/linux/LibsecretStore.h"
#include "Keyloft/platform/linux/LinuxSleepMonitor.h"
#include "Keyloft/platform/linux/XdgAutostart.h"
#include "MockCall.h"
#include "PrivateBus.h"
#include "QtPrinting.h"
#include "TestSupport.h"

using keyloft::AutoLock;
using keyloft::VaultStore;
using namespace std::chrono_literals;

namespace {

using Kind = VaultStore::State::Kind;

// Provides a saved vault with the password "pw", settings that remember it and a store working on
// both. Each test builds its own AutoLock, so it can choose the sleep monitor and shift the clock
// through offset_.
class AutoLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment_.set("XDG_CONFIG_HOME", QByteArray::fromStdString((home_ / "config").string()));
        const auto file = home_ / "vault.kdbx";
        kdbx::KDBXDatabase::CreationOptions options;
        options.kdf = kdbx::KDBXKDF::aesKDF;
        // A low iteration count keeps the repeated unlocks quick.
        options.iterations = 1000;
        options.initialGroups = {"Internet"};
        kdbx::KDBXDatabase::create(
            "Auto-lock", kdbx::KDBXCredentials(kdbx::SecureString("pw"), std::optional<kdbx::Bytes>()), options)
            .save(file);
        settings_ = std::make_unique<keyloft::AppSettings>(QString::fromStdString((home_ / "settings.ini").string()),
                                                           autostart_);
        // Remembering a missing file fails, so the vault has to be saved before this step.
        ASSERT_FALSE(settings_->rememberDatabase(QUrl::fromLocalFile(QString::fromStdString(file.string()))));
        store_ = std::make_unique<VaultStore>(*settings_, clipboard_, secureStore_);
    }

    // Drops the store while the settings, clipboard and secret store it was built on still exist.
    // The tests' AutoLock objects are locals and are gone by now.
    void TearDown() override { store_.reset(); }

    void unlock(const QString& password = QStringLiteral("pw"))
    {
        store_->unlock(password);
        // Waits for the attempt to end either way: a failed unlock also leaves the locked state,
        // so callers check which outcome they got.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store_->busy() && store_->state().kind != Kind::locked; }, 10000));
    }

    // An auto-lock whose clock runs `offset` ahead of the real one, ticking every 20 ms.
    AutoLock* autoLock(keyloft::SleepMonitor& monitor)
    {
        // The caller owns the result. The clock reads offset_ on every call, so changing it later
        // also moves the time of an AutoLock that is already running.
        return new AutoLock(*store_, *settings_, monitor, 20ms,
                            [this] { return QDateTime::currentDateTimeUtc().addSecs(offset_); });
    }

    // Lets the timer tick several times and any lock it asked for finish.
    void settle()
    {
        // 150 ms cover about seven ticks of 20 ms. This wait comes first, because checking busy()
        // at once could pass before any tick had asked for a lock.
        QTest::qWait(150);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store_->busy(); }, 10000));
    }

    apptest::ScopedEnvironment environment_;
    testsupport::TempDir home_;
    keyloft::XdgAutostart autostart_{QStringLiteral("/usr/bin/keyloft")};
    std::unique_ptr<keyloft::AppSettings> settings_;
    keyloft::Clipboard clipboard_{QGuiApplication::clipboard()};
    keyloft::LibsecretStore secrets_;
    // Built from secrets_, so it has to be declared after it.
    keyloft::SecureStore secureStore_{secrets_};
    std::unique_ptr<VaultStore> store_;
    // Seconds added to the real time by the injected clock.
    qint64 offset_ = 0;
};

TEST_F(AutoLockTest, LocksOnceTheIdleTimeReachesTheTimeout)
{
    struct Case {
        int minutes;
        qint64 idleSeconds;
        bool locks;
    };
    // The bound is inclusive: 15 minutes are 900 seconds, so 899 idle seconds keep the vault open
    // and 900 lock it. A timeout of zero or below does not lock even after ten days.
    const Case cases[] = {
        {15, 15 * 60 - 1, false},   {15, 15 * 60, true},         {1, 59, false}, {1, 60, true},
        {0, 10 * 24 * 3600, false}, {-5, 10 * 24 * 3600, false},
    };
    // Nothing emits its signal in this test, so a lock can come only from the idle check.
    keyloft::SleepMonitor quiet;
    for (const Case& c : cases) {
        unlock();
        ASSERT_EQ(store_->state().kind, Kind::unlocked);
        settings_->setLockTimeoutMinutes(c.minutes);
        offset_ = c.idleSeconds;
        // Destroyed at the end of each round, so it cannot lock the vault that the next case
        // unlocks.
        std::unique_ptr<AutoLock> lock(autoLock(quiet));
        settle();
        EXPECT_EQ(store_->state().kind, c.locks ? Kind::locked : Kind::unlocked)
            << c.minutes << " minutes, idle " << c.idleSeconds << " s";
        // The vault was created with a group, so an empty list means that the document is closed.
        EXPECT_EQ(store_->groups().empty(), c.locks) << "the open document is dropped on locking";
    }
}

TEST_F(AutoLockTest, TheIdleCheckLeavesAFailedUnlockAloneAndASleepClearsIt)
{
    keyloft::SleepMonitor monitor;
    unlock(QStringLiteral("wrong"));
    ASSERT_EQ(store_->state(), VaultStore::State::failed(QStringLiteral("Wrong password or key file.")));
    // Ten days is far beyond the default timeout, yet the error message must stay for the user to
    // read.
    offset_ = 10 * 24 * 3600;
    std::unique_ptr<AutoLock> lock(autoLock(monitor));
    settle();
    EXPECT_EQ(store_->state().kind, Kind::failed);

    // Emitted by hand, without D-Bus. Lock on sleep is on by default, so the failure gives way to
    // a plain locked state with no message.
    emit monitor.sleeping();
    settle();
    EXPECT_EQ(store_->state().kind, Kind::locked);
    EXPECT_TRUE(store_->state().message.isEmpty());
}

TEST_F(AutoLockTest, SleepLocksOnlyWithLockOnSleepAndTheIdleLockStillFollows)
{
    apptest::PrivateBus system;
    // Set before the monitor is created, so that it connects to the private bus and not to the
    // machine's own.
    environment_.set("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());
    system.startMock({QStringLiteral("--template"), QStringLiteral("logind")});
    ASSERT_TRUE(system.waitForName(QStringLiteral("org.freedesktop.login1")));
    keyloft::LinuxSleepMonitor monitor;
    QSignalSpy sleeping(&monitor, &keyloft::SleepMonitor::sleeping);
    // Lets the mock announce a coming sleep and reports whether the monitor passed it on within 5
    // seconds. Clearing the spy first makes the count start at zero for each call.
    const auto suspend = [&] {
        sleeping.clear();
        apptest::emitFromMock(system.connection(), QStringLiteral("org.freedesktop.login1"),
                              QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                              QStringLiteral("b"), {true});
        return QTest::qWaitFor([&] { return sleeping.count() == 1; }, 5000);
    };
    std::unique_ptr<AutoLock> lock(autoLock(monitor));

    unlock();
    settings_->setLockOnSleep(false);
    ASSERT_TRUE(suspend());
    settle();
    EXPECT_EQ(store_->state().kind, Kind::unlocked) << "lockOnSleep off: sleep does not lock";

    offset_ = 16 * 60; // woken up after the default 15 minutes
    settle();
    EXPECT_EQ(store_->state().kind, Kind::locked) << "the idle lock still applies";

    // The clock goes back before unlocking; otherwise the idle check would lock the vault again
    // and hide whether the sleep signal did it.
    offset_ = 0;
    unlock();
    settings_->setLockOnSleep(true);
    ASSERT_TRUE(suspend());
    settle();
    EXPECT_EQ(store_->state().kind, Kind::locked);
}

} // namespace
