// The entry list screen on the 10,000-entry benchmark database, offscreen: one search keystroke,
// from the key press in the search field to the list repainted, for a search that narrows the list
// to a few entries and for one that every entry matches.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTest>

#include "BenchStore.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "LargeDatabase.h"

using namespace keyloft;

namespace {

// Counts the paint events of a widget tree, to show that a measured keystroke includes its repaint.
struct PaintCounter : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
};

// The unlocked store over the benchmark database and the entry list screen, shown.
struct Screen : BenchStore {
    Screen()
    {
        const std::filesystem::path database = std::filesystem::path(dir.path().toStdString()) / "large.kdbx";
        benchsupport::LargeDatabase spec;
        spec.aesKdfRounds = 1; // the unlock is not measured here
        spec.build("bench").save(database);
        remember(database);
        settings.setSortOrder(kdbx::KDBXSortOrder::title);
        unlock();
        QApplication::processEvents();
        view.show();
        QApplication::processEvents();
        search = view.findChild<QLineEdit*>(QStringLiteral("searchField"));
        search->setFocus();
    }
    // Key events through the field and everything they cause, the repaint included.
    void type(const QString& text)
    {
        QTest::keyClicks(search, text);
        QApplication::processEvents();
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(search, key);
        QApplication::processEvents();
    }

    MenuView view{store, settings, nullptr};
    QLineEdit* search = nullptr;
};

// Made on first use, and gone before the application object is.
std::unique_ptr<Screen> shown;

Screen& screen()
{
    if (!shown) shown = std::make_unique<Screen>();
    return *shown;
}

// The last character of the query is the measured keystroke; the rest is typed before, untimed.
void BM_SearchKeystroke(benchmark::State& state)
{
    Screen& s = screen();
    const QString query = state.range(0) == 0 ? QStringLiteral("account 123") : QStringLiteral("example");
    s.type(query.chopped(1));
    PaintCounter counter;
    for (QWidget* widget : s.view.findChildren<QWidget*>())
        widget->installEventFilter(&counter);
    for (auto _ : state) {
        s.type(query.right(1));
        state.PauseTiming();
        s.key(Qt::Key_Backspace);
        state.ResumeTiming();
    }
    s.type(query.right(1));
    state.counters["shown"] = static_cast<double>(s.store.visibleEntries().size());
    // Paint events per keystroke and its untimed backspace together.
    state.counters["paints"] = static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "few matches" : "all match");
    s.search->clear();
    s.store.setSearchText({});
    QApplication::processEvents();
}
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    shown.reset();
    benchmark::Shutdown();
    return 0;
}
