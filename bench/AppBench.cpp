// The vault store on the 10,000-entry benchmark database: the list after a
// search keystroke or a change of order, unlocking through the store against
// the engine's own open, and how long the UI thread can stall during an
// unlock whose key derivation takes about two seconds.
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchStore.h"
#include "KDBX/document/KDBXDatabase.h"
#include "Keyloft/model/VaultStore.h"
#include "LargeDatabase.h"

using namespace keyloft;

namespace {

kdbx::KDBXCredentials credentials()
{
    return kdbx::KDBXCredentials(kdbx::SecureString("bench"), std::optional<std::filesystem::path>());
}

// The longest gap between two ticks of a 1 ms timer on the UI thread, from start() on.
struct StallMeter {
    StallMeter()
    {
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [this] {
            worst = std::max(worst, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
    }
    void start()
    {
        sinceTick.start();
        heartbeat.start(1);
    }
    // The longest stall, up to now.
    double stop()
    {
        heartbeat.stop();
        return std::max(worst, sinceTick.nsecsElapsed() / 1e6);
    }

    QTimer heartbeat;
    QElapsedTimer sinceTick;
    double worst = 0;
};

// The store over a database file.
struct Fixture : BenchStore {
    explicit Fixture(const std::filesystem::path& database) { remember(database); }
};

const std::filesystem::path& largeFile()
{
    static QTemporaryDir dir;
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::path(dir.path().toStdString()) / "large.kdbx";
        benchsupport::LargeDatabase spec;
        spec.aesKdfRounds = 1; // the engine's minimum
        spec.build("bench").save(p);
        return p;
    }();
    return path;
}

Fixture& unlockedLarge()
{
    static Fixture fixture(largeFile());
    if (fixture.store.state().kind != VaultStore::State::Kind::unlocked) fixture.unlock();
    return fixture;
}

// One keystroke: the new search text, then the list the screen reads.
void BM_VisibleEntriesSearch(benchmark::State& state)
{
    Fixture& f = unlockedLarge();
    f.settings.setSortOrder(kdbx::KDBXSortOrder::title);
    const QString query = state.range(0) == 0 ? QStringLiteral("account 123") : QStringLiteral("EXAMPLE");
    std::size_t shown = 0;
    for (auto _ : state) {
        f.store.setSearchText(query);
        const auto visible = f.store.visibleEntries();
        shown = visible.size();
        benchmark::DoNotOptimize(visible.data());
    }
    state.counters["shown"] = static_cast<double>(shown);
    state.SetLabel(state.range(0) == 0 ? "few matches" : "all match");
    f.store.setSearchText({});
}
BENCHMARK(BM_VisibleEntriesSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A change of order (written through to the settings file), then the list.
void BM_VisibleEntriesSort(benchmark::State& state)
{
    Fixture& f = unlockedLarge();
    const kdbx::KDBXSortOrder orders[] = {kdbx::KDBXSortOrder::title, kdbx::KDBXSortOrder::created,
                                          kdbx::KDBXSortOrder::modified};
    int i = 0;
    for (auto _ : state) {
        // The settings file write is not part of the list's cost.
        state.PauseTiming();
        f.settings.setSortOrder(orders[i++ % 3]);
        state.ResumeTiming();
        const auto visible = f.store.visibleEntries();
        benchmark::DoNotOptimize(visible.data());
    }
}
BENCHMARK(BM_VisibleEntriesSort)->Unit(benchmark::kMillisecond);

void BM_EngineOpen(benchmark::State& state)
{
    const auto& path = largeFile();
    for (auto _ : state) {
        auto database = kdbx::KDBXDatabase::open(path, credentials());
        benchmark::DoNotOptimize(database);
    }
}
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What the store does on its worker: the open, the lists and the search index.
void BM_EngineOpenWithLists(benchmark::State& state)
{
    const auto& path = largeFile();
    for (auto _ : state) {
        auto database = kdbx::KDBXDatabase::open(path, credentials());
        auto entries = database.entries();
        EntryIndex index(entries);
        auto groups = database.groups();
        benchmark::DoNotOptimize(groups);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_EngineOpenWithLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// From the call to `entries` and `groups` set and the state unlocked.
void BM_VaultStoreUnlock(benchmark::State& state)
{
    Fixture f(largeFile());
    for (auto _ : state) {
        f.unlock();
        state.PauseTiming();
        f.store.lock();
        f.store.waitForPendingWork();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VaultStoreUnlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The longest gap between two ticks of a 1 ms timer on the UI thread while a
// database whose key derivation takes about 2 s is unlocked.
void BM_UnlockMainThreadStall(benchmark::State& state)
{
    static QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "slow.kdbx";
    // Argon2id at 64 MiB; scale the passes from a quick trial to about 2 s.
    auto writeWithPasses = [&](std::uint64_t passes) {
        kdbx::KDBXDatabase::CreationOptions options;
        options.iterations = passes;
        kdbx::KDBXDatabase::create("Slow", credentials(), options).save(path);
    };
    writeWithPasses(2);
    QElapsedTimer trial;
    trial.start();
    (void)kdbx::KDBXDatabase::open(path, credentials());
    const auto passes =
        std::max<std::uint64_t>(2, static_cast<std::uint64_t>(2.0 * 2000.0 / std::max<qint64>(1, trial.elapsed())));
    writeWithPasses(passes);

    Fixture f(path);
    double longest = 0;
    double unlockMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        StallMeter stalls;
        clock.start();
        stalls.start();
        f.unlock();
        const double worst = stalls.stop();
        unlockMs = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, worst);
        state.PauseTiming();
        f.store.lock();
        f.store.waitForPendingWork();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["unlock_ms"] = unlockMs;
    state.counters["argon2_passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_UnlockMainThreadStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Another program saves the 10,000-entry database (one entry changed, the file renamed over it):
// from that rename to the store's new lists, against an unlock of the same file, with the longest
// gap between two ticks of a 1 ms timer on the UI thread meanwhile.
void BM_ReloadAfterOutsideChange(benchmark::State& state)
{
    static QTemporaryDir dir;
    const auto path = std::filesystem::path(dir.path().toStdString()) / "shared.kdbx";
    std::filesystem::copy_file(largeFile(), path, std::filesystem::copy_options::overwrite_existing);
    Fixture f(path);
    QElapsedTimer unlockClock;
    unlockClock.start();
    f.unlock();
    const double unlockMs = unlockClock.nsecsElapsed() / 1e6;

    double longest = 0;
    double reloadMs = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto theirs = kdbx::KDBXDatabase::open(path, credentials());
        kdbx::KDBXEntry changed = theirs.entries().front();
        changed.notes = "changed elsewhere " + std::to_string(++round);
        theirs.updateEntry(changed);
        const auto incoming = path.parent_path() / "incoming.tmp";
        theirs.save(incoming);
        QEventLoop loop;
        const auto connection = QObject::connect(&f.store, &VaultStore::entriesChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        StallMeter stalls;
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        stalls.start();
        std::filesystem::rename(incoming, path);
        loop.exec();
        const double worst = stalls.stop();
        reloadMs = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, worst);
        QObject::disconnect(connection);
        if (f.store.entries().front().notes != changed.notes) state.SkipWithError("the change was not shown");
    }
    state.counters["reload_ms"] = reloadMs;
    state.counters["unlock_ms"] = unlockMs;
    state.counters["reload_per_unlock"] = reloadMs / unlockMs;
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(BM_ReloadAfterOutsideChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
